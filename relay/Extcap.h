#pragma once

#include <QString>
#include <cstdio>

// brevant-relay as an extcap program of Wireshark: called by the name "brevant-extcap" (a
// link to brevant-relay in Wireshark's extcap folder), it answers Wireshark's questions about
// its interface "brevant" and, asked to capture, runs the relay as brevant-relay does and
// streams the pcapng of the frames into Wireshark's fifo.
namespace extcap {

inline constexpr const char* kProgramName = "brevant-extcap";
inline constexpr const char* kInterface = "brevant";

// True when the program was called by its extcap name (the last part of argv[0]).
bool calledAsExtcap(const char* argv0);

// What a "--capture" asks for.
struct CaptureRun {
    QString fifo;     // where the pcapng goes
    QString params;   // the parameter file; empty: brevant-relay's default
    QString protocol; // the dissector's name
};

// Answers the command line of an extcap call: the interfaces, the link types or the
// arguments of the interface are written to `out` and the status to end with is returned;
// for "--capture" -1 is returned and `run` says what to capture. A wrong call: a message on
// `err` and status 2.
int answer(int argc, char** argv, CaptureRun& run, std::FILE* out, std::FILE* err);

} // namespace extcap
