// The parameter file reader: any file loads without harm, and what it loaded survives a save
// and a second load unchanged.

#include "FuzzSupport.h"
#include "settings/ParameterFile.h"

#include <QFile>

namespace {

// Names the parts that differ, so that a finding says where to look.
void reportDifference(const Parameters& a, const Parameters& b) {
    const std::pair<const char*, bool> parts[] = {
        {"sideA", a.sideA == b.sideA},
        {"sideB", a.sideB == b.sideB},
        {"exchange", a.exchange == b.exchange},
        {"trigger", a.trigger == b.trigger},
        {"log", a.log == b.log},
        {"network", a.network == b.network},
        {"terminal", a.terminal == b.terminal},
        {"symbols", a.display.symbols == b.display.symbols},
        {"useSymbols", a.display.useAsciiSymbols == b.display.useAsciiSymbols &&
                           a.display.useHexSymbols == b.display.useHexSymbols},
        {"bytesPerRow", a.display.bytesPerRow == b.display.bytesPerRow},
        {"identifier", a.identifier == b.identifier},
        {"checkForUpdate", a.checkForUpdate == b.checkForUpdate},
        {"unknownKeyLines", a.unknownKeyLines == b.unknownKeyLines},
    };
    for (const auto& [name, same] : parts) {
        if (!same)
            std::fprintf(stderr, "differs after save and load: %s\n", name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString input = fuzzsupport::scratchFile("input.dat");
    const QString saved = fuzzsupport::scratchFile("saved.dat");
    {
        QFile f(input);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    LineFile file;
    file.setShowErrors(false);
    Parameters first;
    loadParameters(file, input, first);
    for (const QString& symbol : first.display.symbols.hex)
        FUZZ_CHECK(symbol.size() <= SymbolTables::kMaxSymbolLength);
    for (const QString& symbol : first.display.symbols.ascii)
        FUZZ_CHECK(symbol.size() <= SymbolTables::kMaxSymbolLength);
    FUZZ_CHECK(first.display.bytesPerRow >= 1 && first.display.bytesPerRow <= 128);

    // Most inputs end early and leave the same values as one before them: saving and loading
    // those again would only repeat the last check.
    static Parameters lastChecked;
    static bool checkedOnce = false;
    if (checkedOnce && first == lastChecked)
        return 0;
    checkedOnce = true;
    lastChecked = first;

    FUZZ_CHECK(saveParameters(file, saved, first, QStringLiteral("fuzz"),
                              QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))));
    Parameters second;
    FUZZ_CHECK(loadParameters(file, saved, second));
    if (!(second == first))
        reportDifference(first, second);
    FUZZ_CHECK(second == first);
    return 0;
}
