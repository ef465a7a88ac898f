#pragma once

#include "widgets/SettingsDialog.h"

#include <QString>

class QLineEdit;
struct SymbolTables;

// "Define Char values": edits 64 entries (one set) of the ASCII or the hex symbol table.
// The table changes only with "OK", and only when no field is empty. Enter and Escape do
// nothing; "Cancel" (or the close box) closes without change.
class SymbolTableDialog : public SettingsDialog {
    Q_OBJECT
public:
    static constexpr int kFields = 64;

    // Control ids.
    static constexpr int kSetDefaultId = 1125;
    static constexpr int kHelpId = 1121;
    static constexpr int kCancelId = 1123;
    static constexpr int kOkId = 1124;
    static constexpr int kDummyId = 1122;
    // The edit field and its label of field `i` (0..63, column by column, top to bottom).
    static int editId(int field);
    static int labelId(int field);

    // `firstValue` is the first byte value of the set: 0, 64, 128 or 192 (anything else is
    // taken down to one of these, so the set always lies inside the table).
    SymbolTableDialog(SymbolTables& tables, bool asciiTable, int firstValue,
                      QWidget* parent = nullptr);

    int firstValue() const { return m_firstValue; }
    bool asciiTable() const { return m_asciiTable; }
    QLineEdit* field(int i) const { return m_fields[i]; }

    // "Set default": the fields get the default entries of their values.
    void setDefaults();
    // "OK": copies the fields into the table and closes; with an empty field it tells the
    // user which one (the last empty one) and stays open.
    void takeFields();

private:
    SymbolTables& m_tables;
    bool m_asciiTable;
    int m_firstValue;
    QLineEdit* m_fields[kFields] = {};
};
