#pragma once

// Control ids of the main window and command ids of its menu. Every widget carries its id
// in the property kControlIdProperty, every menu action in kCommandIdProperty, so that tests
// and help contexts name a control by the same number everywhere.
namespace ids {

inline constexpr const char* kControlIdProperty = "controlId";
inline constexpr const char* kCommandIdProperty = "commandId";

// Main window
inline constexpr int Dummy = 1000;
inline constexpr int BytesPerRow = 1085;
inline constexpr int AsciiView = 1033;
inline constexpr int HexView = 1034;
inline constexpr int BytesReceived = 1154;
inline constexpr int LoggingIndicator = 1041;
inline constexpr int RecorderIndicator = 1043;
inline constexpr int Clear = 1035;
inline constexpr int Copy = 1039;
inline constexpr int Enable = 1040;
inline constexpr int QuickSet1 = 1126;
inline constexpr int QuickSet2 = 1127;
inline constexpr int QuickSet3 = 1128;
inline constexpr int TriggerButton = 1042;
inline constexpr int RateBox = 1164;
inline constexpr int InfoLine = 1038;
inline constexpr int SystemMenuAbout = 16;

// Port panels: {side A, side B}
struct PanelIds {
    int parity[3];
    int stopBits[2];
    int dataBits[2];
    int dtr, rts, autoHandshake;
    int portList, rateList, customRate, getIt;
    int serial, network, virtualPort;
    int start, stop, configure, legend;
};
inline constexpr PanelIds PanelA{{1009, 1010, 1011},
                                 {1017, 1018},
                                 {1014, 1015},
                                 1120,
                                 1121,
                                 1124,
                                 1106,
                                 1008,
                                 1081,
                                 1083,
                                 1086,
                                 1087,
                                 1091,
                                 1012,
                                 1013,
                                 1050,
                                 1159};
inline constexpr PanelIds PanelB{{1022, 1023, 1024},
                                 {1028, 1029},
                                 {1025, 1026},
                                 1122,
                                 1123,
                                 1125,
                                 1108,
                                 1030,
                                 1082,
                                 1084,
                                 1088,
                                 1089,
                                 1090,
                                 1031,
                                 1032,
                                 1051,
                                 1160};
inline constexpr int Terminal = 1036;

// Menu 135
inline constexpr int FileOpen = 40005;
inline constexpr int FileSave = 40006;
inline constexpr int FileSaveAs = 40003;
inline constexpr int FileClose = 40007;
inline constexpr int LogStart = 40011;
inline constexpr int LogStop = 40041;
inline constexpr int LogConfigure = 40013;
inline constexpr int ExchangeDefine = 40042;
inline constexpr int TriggerDefine = 40015;
inline constexpr int RecordStart = 40038;
inline constexpr int RecordStop = 40039;
inline constexpr int PlaybackStart = 40040;
inline constexpr int Network = 40014;
inline constexpr int Priority = 40021;
inline constexpr int Identifier = 40030;
inline constexpr int Configure = 40044;
inline constexpr int AsciiSymbols[4] = {40023, 40024, 40025, 40026};
inline constexpr int HexSymbols[4] = {40017, 40019, 40020, 40018};
inline constexpr int UseAsciiSymbols = 40022;
inline constexpr int UseHexSymbols = 40027;
inline constexpr int LocalEchoA = 40028;
inline constexpr int LocalEchoB = 40029;
inline constexpr int Help = 40008;
inline constexpr int About = 40009;
// Brevant's own commands, numbered apart from the table above.
inline constexpr int PortsFolder = 40500;
inline constexpr int CaptureWireshark = 40501;
inline constexpr int FoldPanels = 40502;
inline constexpr int Reconnect = 40503;
// The Sides menu: the panels' buttons by key.
inline constexpr int MenuStartA = 40504;
inline constexpr int MenuStopA = 40505;
inline constexpr int MenuStartB = 40506;
inline constexpr int MenuStopB = 40507;
inline constexpr int MenuTerminal = 40508;
inline constexpr int MenuClear = 40509;

// The traffic views' find bar and View menu.
inline constexpr int FindText = 2001;
inline constexpr int FindHex = 2002;
inline constexpr int FindPrevious = 2003;
inline constexpr int FindNext = 2004;
inline constexpr int FindResult = 2005;
inline constexpr int ViewTimeStamps = 41001;
inline constexpr int ViewFollow = 41002;
inline constexpr int ViewKeepRows = 41003;
inline constexpr int CopyBytes = 41004;
inline constexpr int CopyBytesHex = 41005;
inline constexpr int Find = 41006;
inline constexpr int ViewFrames = 41050;
inline constexpr int ViewSideColumn = 41007;
inline constexpr int ViewZoomIn = 41008;
inline constexpr int ViewZoomOut = 41009;
inline constexpr int ViewZoomNormal = 41010;
inline constexpr int ViewHexTimeStamps = 41011;

} // namespace ids

// Gives a widget its control id, so tests and help name it as the program does.
template <class W> W* withId(W* widget, int id) {
    widget->setProperty(ids::kControlIdProperty, id);
    return widget;
}

// The child of `root` of type T whose id property (`property`: the control or the command id)
// is `id`; none if there is no such child.
template <class T, class Root>
T* childWithId(const Root* root, int id, const char* property = ids::kControlIdProperty) {
    for (T* child : root->template findChildren<T*>()) {
        if (child->property(property).toInt() == id)
            return child;
    }
    return nullptr;
}
