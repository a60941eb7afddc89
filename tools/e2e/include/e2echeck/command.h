// The program e2e_check, which judges what the end-to-end session recorded:
//
//   e2e_check audio PLAYED.wav RECORDED.wav --map P:R[,P:R...]
//       finds each played channel P in recorded channel R and compares it sample for sample
//       (e2echeck/audio.h); one line per pair: the offset and "exact", or the first differing
//       frame and channel with both values.
//   e2e_check signal OUT.wav --channels N --seconds S [--rate 48000]
//       writes the made-up 24-bit signal the session plays.
//   e2e_check image ACTUAL.png REFERENCE.png [--diff FILE]
//       applies the image rule of the reference pictures (qtwin::compareImages) and prints its
//       verdict; FILE receives the difference picture. With JM_REWRITE_REFERENCES=1 the reference
//       is written from ACTUAL instead (after a person has looked at it and found it right).
//
// Exit code: 0 passed (or written), 1 a difference, 2 nothing could be judged (bad arguments, a
// file that cannot be read or written, a signal not found).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace e2echeck {

// The program with its arguments (after the program's name): verdicts to out, errors to err.
int runCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace e2echeck
