#pragma once
// Plain text sent as format=flowed (RFC 3676): mail programs write a paragraph as lines that end
// in a blank (soft breaks) and stuff a blank before a line that starts with a blank, "From " or
// '>'. Read as written, the SMS held " \r\n" mid-sentence, and with delsp=yes words cut in two.
// Pure; any thread.

#include <string>
#include <string_view>

namespace platform::mail {

// The text with each run of flowed lines of one quote depth joined into one line (4.1-4.5): a
// line that ends in a blank flows into the next one of its depth (the blank removed too with
// `delsp`), one stuffed blank is removed from the start of a line, the signature separator
// "-- " and a line before another depth end where they are (a paragraph's last soft break
// keeps no blank). Quote marks are written as '>' for each level and a blank. Lines end in LF.
std::string UnflowText(std::string_view text, bool delsp);

}  // namespace platform::mail
