/*
 * Checks that GUID text survives parsing and formatting apart from letter case, and that malformed
 * text is refused.
 */
#include "platform/com/Guid.h"

#include <gtest/gtest.h>

namespace {

using platform::com::FormatGuid;
using platform::com::Guid;
using platform::com::TryParseGuid;

TEST(Guid, ReadsAnyCaseAndWritesUpperCase) {
  Guid g;
  ASSERT_TRUE(TryParseGuid("{b43e9775-7d46-47eb-b845-7c99eae474fa}", g));
  EXPECT_EQ(FormatGuid(g), "{B43E9775-7D46-47EB-B845-7C99EAE474FA}");
  EXPECT_EQ(g.bytes[0], 0xB4);
  EXPECT_EQ(g.bytes[15], 0xFA);
  // Evaluated by the compiler, so it also shows that parsing works in a constant expression.
  constexpr Guid literal = platform::com::GuidLiteral("{B43E9775-7D46-47EB-B845-7C99EAE474FA}");
  EXPECT_EQ(g, literal);
}

TEST(Guid, RefusesMalformedText) {
  const Guid before = platform::com::GuidLiteral("{00000000-0000-0000-0000-000000000001}");
  // Besides wrong lengths, such as 37 and 39 characters, the cases have a plus at index 9 and a G
  // as a hex digit.
  for (const char* text :
       {"", "B43E9775-7D46-47EB-B845-7C99EAE474FA", "{B43E9775-7D46-47EB-B845-7C99EAE474F}",
        "{B43E9775-7D46-47EB-B845-7C99EAE474FAA}", "{B43E9775+7D46-47EB-B845-7C99EAE474FA}",
        "{G43E9775-7D46-47EB-B845-7C99EAE474FA}", "Korrinth.HTTPTransport"}) {
    // Starts from a non-zero value so that a write to the output on failure would show.
    Guid g = before;
    EXPECT_FALSE(TryParseGuid(text, g)) << text;
    EXPECT_EQ(g, before) << text;
  }
}

}  // namespace
