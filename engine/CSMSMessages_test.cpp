/*
 * Checks that the message list owns what it is given and keeps order and dynamic type. A text
 * record that bumps a test's counter in its destructor makes each deletion visible, both when the
 * list goes out of scope and when it is cleared. The remaining tests read mixed records back
 * through the base class and replace a text's user data.
 */
#include "engine/CSMSMessages.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A text record that notes its destruction.
class CountedText : public CSMSTextMessage {
 public:
  CountedText(int index, int* destroyed)
      : CSMSTextMessage(index, "447700900123", 0, "Hi", "", 1, 0, "24/12/14,10:00:00+00"),
        m_destroyed(destroyed) {}
  ~CountedText() override { ++*m_destroyed; }

 private:
  // Points at a local of the test, which must outlive the record; the tests declare the counter
  // before the list, so the list is destroyed first.
  int* m_destroyed;
};

TEST(CSMSMessages, DestructionDeletesEveryRecord) {
  int destroyed = 0;
  {
    CSMSMessages list;
    for (int i = 1; i <= 3; ++i) list.Add(std::make_unique<CountedText>(i, &destroyed));
    // Still 0 after three adds: moving the owning pointers, even when the vector grows, destroys
    // no record.
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 3);
}

TEST(CSMSMessages, ClearDeletesAndEmpties) {
  int destroyed = 0;
  CSMSMessages list;
  // Clearing a list that is still empty must be harmless.
  list.Clear();
  list.Add(std::make_unique<CountedText>(1, &destroyed));
  list.Clear();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(list.Begin(), list.End());
}

TEST(CSMSMessages, RecordsKeepOrderAndKind) {
  CSMSMessages list;
  list.Add(std::make_unique<CSMSTextMessage>(4, "447700900123", 1, "0041", "050003A70201", 2, 0x08,
                                             "24/12/14,10:00:00+00"));
  list.Add(std::make_unique<CDeliveryReport>(7, 42, 0x20, "24/12/14,10:01:00+00"));

  std::vector<int> indexes;
  for (const auto& record : list) indexes.push_back(record->GetIndex());
  EXPECT_EQ(indexes, (std::vector<int>{4, 7}));

  auto it = list.Begin();
  const auto* text = dynamic_cast<const CSMSTextMessage*>(it->get());
  // ASSERT rather than EXPECT, because the lines below dereference the pointer and a failed cast
  // gives null.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(dynamic_cast<const CDeliveryReport*>(it->get()), nullptr);
  EXPECT_EQ(text->GetPhoneNumber(), "447700900123");
  EXPECT_EQ(text->GetStatus(), 1);
  EXPECT_EQ(text->GetUserData(), "0041");
  EXPECT_EQ(text->GetUserDataHeader(), "050003A70201");
  EXPECT_EQ(text->GetMessageType(), 2);
  EXPECT_EQ(text->GetDataCodingScheme(), 0x08);
  EXPECT_EQ(text->GetTimeStamp(), "24/12/14,10:00:00+00");

  ++it;
  const auto* report = dynamic_cast<const CDeliveryReport*>(it->get());
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->GetMessageReference(), 42);
  EXPECT_EQ(report->GetStatus(), 0x20);
}

TEST(CSMSTextMessage, SetUserDataReplaces) {
  CSMSTextMessage text(1, "1", 0, "old", "", 1, 0, "");
  text.SetUserData("new");
  EXPECT_EQ(text.GetUserData(), "new");
}

}  // namespace
