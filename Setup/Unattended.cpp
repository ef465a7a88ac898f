/*
 * Runs the installer and the uninstaller from the command line without dialogs. argumentsOf turns
 * argv into a list and isUnattended looks for the switch. Each run function parses its options,
 * checks the edition and the folder, then hands over to installProcedure or uninstallProcedure
 * with a sink that writes each log text to `out`. Messages about unusable input go to `err`, and
 * every write is flushed at once.
 */
#include "Setup/Unattended.h"

#include "Setup/Common/UninstallProcedure.h"
#include "Setup/OsDetection.h"

#include <QFileInfo>

namespace {

// Options of the form "--name VALUE"; a value may begin with "-".
bool parse(const QStringList& args, const QStringList& valued, QHash<QString, QString>& values) {
    // Each known option takes the next argument as its value, so `i` moves on by two. For example,
    // {"--unattended", "--folder", "-x"} stores "-x" for "--folder".
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--unattended"))
            continue;
        // An unknown word, or a valued option in last place with nothing after it, rejects the
        // whole line. A repeated option is accepted, and its later value wins.
        if (!valued.contains(args[i]) || i + 1 == args.size())
            return false;
        values[args[i]] = args[i + 1];
        ++i;
    }
    return true;
}

void put(FILE* stream, const QString& text) {
    // Converts with the locale's encoding and flushes straight away, so log and error text appear
    // in the order they were written even when piped.
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

LogSink sinkTo(FILE* out) {
    return [out](const QString& text) { put(out, text); };
}

// Returns 2, the exit code for a command line that cannot be used.
int usage(FILE* err, const char* line) {
    put(err, QStringLiteral("usage: %1\n").arg(QLatin1String(line)));
    return 2;
}

} // namespace

QStringList argumentsOf(int argc, char** argv) {
    QStringList args;
    // Starts at 1 to leave out the program's name.
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

bool isUnattended(const QStringList& args) {
    return args.contains(QLatin1String("--unattended"));
}

int runUnattendedSetup(const QStringList& args, const SetupContext& context, FILE* out, FILE* err) {
    const char* line = "\"Brevant Setup\" --unattended --edition vsp|standard --folder DIR";
    QHash<QString, QString> values;
    if (!parse(args, {"--edition", "--folder"}, values))
        return usage(err, line);
    // Lower-casing lets "VSP" or "Standard" pass the check below.
    const QString edition = values.value("--edition").toLower();
    if (edition != QLatin1String("vsp") && edition != QLatin1String("standard"))
        return usage(err, line);
    const QString typed = values.value("--folder");
    // An absent --folder yields an empty value and is reported the same way as an empty one.
    if (typed.isEmpty()) {
        put(err, QString::fromLatin1(setuptext::kNoFolderChosen) + '\n');
        return 1;
    }
    InstallParams params;
    params.installFolder = absoluteFolder(typed);
    params.osCode = detectOs();
    // The 32-bit flag is simply the opposite of machineIs64Bit.
    params.is32Bit = !machineIs64Bit();
    params.vspEdition = edition == QLatin1String("vsp");
    // A non-empty result is the message that says why the folder cannot be used, and it stops the
    // install before anything is written.
    const QString problem = prepareInstallFolder(params.installFolder);
    if (!problem.isEmpty()) {
        put(err, problem + '\n');
        return 1;
    }
    put(out, installHeader(params));
    const bool ok = installProcedure(params, context, sinkTo(out));
    // The closing newline ends the last log line.
    put(out, QStringLiteral("\n"));
    return ok ? 0 : 1;
}

int runUnattendedUninstall(const QStringList& args, const SetupEnvironment& env, FILE* out,
                           FILE* err) {
    QHash<QString, QString> values;
    if (!parse(args, {"--folder"}, values))
        return usage(err, "\"Brevant Uninstall\" --unattended --folder DIR");
    const QString typed = values.value("--folder");
    if (typed.isEmpty()) {
        put(err, QString::fromLatin1(setuptext::kNoFolderChosen) + '\n');
        return 1;
    }
    const QString folder = absoluteFolder(typed);
    if (!QFileInfo::exists(folder)) {
        put(err, QString::fromLatin1(setuptext::kCannotFindFolder) + '\n');
        return 1;
    }
    const bool ok = uninstallProcedure(folder, env, sinkTo(out));
    put(out, QStringLiteral("\n"));
    return ok ? 0 : 1;
}
