#pragma once

#include <QString>
#include <span>

// The systems the installer knows. Code 0 is "Unknown"; the others are the Linux systems
// Brevant is built and tested for. The same table drives the detection and the log.
struct OsEntry {
    int code;
    const char* text;
    const char* osId;      // ID of os-release
    const char* versionId; // VERSION_ID of os-release
};

std::span<const OsEntry> osTable();
// The text of a code ("Unknown" for 0); empty for a code not in the table.
QString osText(int code);

// The code of the system an os-release text describes (ID and VERSION_ID); 0 for any other.
int detectOsFrom(const QString& osRelease);
// The code of this machine: /etc/os-release, else /usr/lib/os-release; 0 when unreadable.
int detectOs();
// The name an os-release text gives its system for people (PRETTY_NAME, else NAME, else
// "Linux").
QString prettyNameFrom(const QString& osRelease);
// The same of this machine.
QString detectPrettyName();

// Whether a machine name as uname reports it ("x86_64", "aarch64", "i686", ...) is 64-bit.
bool is64BitMachine(const QString& machine);
// Whether this machine is 64-bit (uname).
bool machineIs64Bit();
// The machine's architecture as uname names it ("x86_64").
QString machineName();
