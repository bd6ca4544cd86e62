#include "engine/incoming/StoredMessageMemory.h"

#include <gtest/gtest.h>

#include "engine/CSMSMessage.h"

namespace {

TEST(StoredMessageMemory, KeysTellKindIndexAndContentApartButNotTheReadStatus) {
  const CSMSTextMessage unread(3, "447700900123", 0, "Hi", "", 1, 0, "14/12/26 09:00:00");
  const CSMSTextMessage read(3, "447700900123", 1, "Hi", "", 1, 0, "14/12/26 09:00:00");
  EXPECT_EQ(StoredMessageMemory::Key(unread), StoredMessageMemory::Key(read));
  for (const CSMSMessage* other : std::initializer_list<const CSMSMessage*>{
           new CSMSTextMessage(4, "447700900123", 1, "Hi", "", 1, 0, "14/12/26 09:00:00"),
           new CSMSTextMessage(3, "447700900123", 1, "Ho", "", 1, 0, "14/12/26 09:00:00"),
           new CSMSTextMessage(3, "447700900124", 1, "Hi", "", 1, 0, "14/12/26 09:00:00"),
           new CSMSTextMessage(3, "447700900123", 1, "Hi", "050003010201", 1, 0,
                               "14/12/26 09:00:00"),
           new CDeliveryReport(3, 7, 0, "14/12/26 09:00:00")}) {
    EXPECT_NE(StoredMessageMemory::Key(*other), StoredMessageMemory::Key(read));
    delete other;
  }
}

TEST(StoredMessageMemory, ForgetsAnEntryOnlyAfterItsListingsRunOut) {
  StoredMessageMemory memory;
  memory.Remember("a");
  memory.EndListing();  // the listing that stored it
  for (int i = 0; i < StoredMessageMemory::kListingsBeforeForgetting - 1; ++i) memory.EndListing();
  EXPECT_TRUE(memory.Contains("a"));  // listed again: the count starts anew
  memory.EndListing();
  for (int i = 0; i < StoredMessageMemory::kListingsBeforeForgetting - 1; ++i) memory.EndListing();
  EXPECT_EQ(memory.Size(), 1u);
  memory.EndListing();
  EXPECT_EQ(memory.Size(), 0u);
  memory.Remember("b");
  memory.Forget("b");  // deleted at last
  EXPECT_FALSE(memory.Contains("b"));
}

}  // namespace
