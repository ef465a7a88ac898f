#pragma once

#include "Setup/SetupProcedure.h"

// Removes the installation in `installFolder` and logs every step; true on success. The
// folder itself, the files the user made there and install.ini stay.
bool uninstallProcedure(const QString& installFolder, const SetupEnvironment& env,
                        const LogSink& log);
