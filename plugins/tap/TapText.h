#pragma once
// The text of a job as the paging service can carry it: 7-bit characters, anything else '?'.
// Text jobs are UTF-8; Unicode jobs are their hexadecimal UTF-16 form and data jobs the
// hexadecimal form of their bytes: both are decoded, never paged as hexadecimal.

#include <cstdint>
#include <string>

namespace plugins::tap {

std::string PageableText(int32_t messageType, const std::string& userData);

}  // namespace plugins::tap
