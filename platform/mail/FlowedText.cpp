#include "platform/mail/FlowedText.h"

namespace platform::mail {

std::string UnflowText(std::string_view text, bool delsp) {
  std::string out;
  out.reserve(text.size());
  size_t paragraphDepth = 0;
  bool inParagraph = false;  // the last line written flows into the next
  for (size_t pos = 0; pos < text.size();) {
    const size_t lf = text.find('\n', pos);
    const bool lastLine = lf == std::string_view::npos;
    std::string_view line = text.substr(pos, (lastLine ? text.size() : lf) - pos);
    pos = lastLine ? text.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t depth = 0;
    while (depth < line.size() && line[depth] == '>') ++depth;
    line.remove_prefix(depth);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);  // stuffed
    // A paragraph that flowed into a line of another depth ends before it (4.5), without the
    // blank of its soft break.
    if (inParagraph && depth != paragraphDepth) {
      if (out.ends_with(' ')) out.pop_back();
      out += '\n';
    }
    if (!inParagraph || depth != paragraphDepth) {
      if (depth > 0) out += std::string(depth, '>') + ' ';
      paragraphDepth = depth;
    }
    const bool flowed = !line.empty() && line.back() == ' ' && line != "-- ";
    if (flowed && delsp) line.remove_suffix(1);
    out += line;
    inParagraph = flowed;
    if (!flowed && !lastLine) out += '\n';
  }
  if (inParagraph && out.ends_with(' ')) out.pop_back();
  return out;
}

}  // namespace platform::mail
