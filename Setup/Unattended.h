#pragma once

#include "Setup/SetupProcedure.h"

#include <QStringList>
#include <cstdio>

// Scripted installs: the procedures without dialogs. The log goes to `out`; the exit code is
// 0 on success, 1 on failure and 2 for a command line that cannot be used (its message goes
// to `err`).

// The arguments of main() without the program's name.
QStringList argumentsOf(int argc, char** argv);

// Whether the arguments (without the program's name) ask for the unattended mode.
bool isUnattended(const QStringList& args);

//   --unattended --edition vsp|standard --folder DIR
// Installs for the detected system; an existing folder is installed over without a question.
int runUnattendedSetup(const QStringList& args, const SetupContext& context, FILE* out, FILE* err);

//   --unattended --folder DIR
int runUnattendedUninstall(const QStringList& args, const SetupEnvironment& env, FILE* out,
                           FILE* err);
