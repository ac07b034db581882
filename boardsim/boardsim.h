// The boardsim command, callable in-process.
#pragma once

// boardsim's own exit statuses, beside the programs' 0 and 1.
inline constexpr int BOARDSIM_USAGE = 2;      // its own usage error, or an output file failed
inline constexpr int BOARDSIM_POLLS = 3;      // the --polls budget ran out
inline constexpr int BOARDSIM_VIOLATION = 4;  // the host broke the protocol

int boardsim_main(int argc, char** argv);
