/*
 * Exercises the mailbox through its public calls, with a short check of the endpoint class at the
 * end. All mailbox tests but the last run on one thread, so the order of posts and takes is fixed
 * and ids can be compared exactly. The last one runs posting and handset threads together and
 * checks only what must hold however they interleave. Small helpers post with fixed fields and
 * take into a struct of marker values.
 */
#include "foundation/mailbox/CMessageMailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/mailbox/CMessageEndpoint.h"
#include "platform/com/ComError.h"
#include "platform/sync/TickCount.h"

namespace {

// Post stores 0 as the result, so new and taken items both read as pending.
constexpr int32_t kPending = 0;
constexpr int32_t kSent = 2;
// Stands for a failure: SetResult treats any value but 2 alike and keeps the item as done.
constexpr int32_t kNetworkFailure = 4;

// The defaults are values that no test posts, so a field still holding one shows that TakeNext did
// not write it.
struct Taken {
  int32_t id = 0;
  std::string phone = "-";
  int32_t type = -1;
  std::string text = "-";
  int32_t handset = -1;
  std::string stamp = "-";
  int32_t retry = -1;
};

Taken Take(CMessageMailbox& box, int32_t handset) {
  Taken t;
  t.id = box.TakeNext(handset, t.phone, t.type, t.text, t.handset, t.stamp, t.retry);
  return t;
}

int32_t PostFor(CMessageMailbox& box, int32_t handset, const std::string& text = "hello") {
  return box.Post("+447700900001", 1, text, handset, "");
}

TEST(CMessageMailbox, IdsStartAtTheMaskedTickCountAndRise) {
  CMessageMailbox box;
  // The first post reads the tick count itself, so readings before and after it bracket the id.
  const uint32_t before = platform::sync::GetTickCount() & 0x3FFFFFFF;
  const int32_t first = PostFor(box, 0);
  const uint32_t after = platform::sync::GetTickCount() & 0x3FFFFFFF;
  if (before <= after) {  // no wrap of the 30 bits in between
    // The lower limit is at least 1 because NextId turns a masked tick of 0 into 1.
    EXPECT_GE(static_cast<uint32_t>(first), std::max<uint32_t>(before, 1));
    EXPECT_LE(static_cast<uint32_t>(first), std::max<uint32_t>(after, 1));
  }
  EXPECT_EQ(PostFor(box, 0), first + 1);
}

// The counter was a plain int32 increment: past the largest id it overflowed.
TEST(CMessageMailbox, IdsWrapPastTheLargestToOneSkippingZero) {
  constexpr int32_t kLast = CMessageMailbox::kLastId;
  // Starting one below the largest id brings the wrap at the third post instead of after billions.
  CMessageMailbox box(kLast - 1);
  EXPECT_EQ(PostFor(box, 0), kLast - 1);
  EXPECT_EQ(PostFor(box, 0), kLast);
  EXPECT_EQ(PostFor(box, 0), 1);
  EXPECT_EQ(PostFor(box, 0), 2);
}

struct IssuedCase {
  const char* name;
  int32_t firstId;
  int posts;
  std::vector<int32_t> issued;
  std::vector<int32_t> notIssued;
};
constexpr int32_t kLast = CMessageMailbox::kLastId;
// In AcrossTheWrap the three posts cover offsets 0 to 2. Id 1 has offset 2 and counts as issued,
// while id 2 has offset 3 and kLast - 2 has offset 2147483646, both outside. Fresh shows that the
// starting id itself is not issued until a post uses it.
const IssuedCase kIssuedCases[] = {
    {"Fresh", 500, 0, {}, {0, 1, 499, 500, kLast}},
    {"OneStretch", 500, 3, {500, 501, 502}, {0, -500, 499, 503, 1, kLast}},
    {"AcrossTheWrap", kLast - 1, 3, {kLast - 1, kLast, 1}, {0, 2, kLast - 2, -1}},
};
class CMessageMailboxIssued : public testing::TestWithParam<IssuedCase> {};
TEST_P(CMessageMailboxIssued, KnowsTheIdsItGaveOut) {
  const IssuedCase& c = GetParam();
  CMessageMailbox box(c.firstId);
  for (int i = 0; i < c.posts; ++i) {
    const int32_t id = PostFor(box, 0);
    Take(box, 0);
    box.SetResult(id, kSent);  // gone from the mailbox, still given out
  }
  for (int32_t id : c.issued) EXPECT_TRUE(box.WasIssued(id)) << id;
  for (int32_t id : c.notIssued) EXPECT_FALSE(box.WasIssued(id)) << id;
}
INSTANTIATE_TEST_SUITE_P(Ranges, CMessageMailboxIssued, testing::ValuesIn(kIssuedCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(CMessageMailbox, TakesTheFirstNewItemForTheHandset) {
  CMessageMailbox box;
  // The item for handset 4 is posted first, so a take for handset 3 has to pass over it.
  const int32_t for4 = PostFor(box, 4, "four");
  const int32_t forAny = box.Post("+4412", 2, "any", 0, "14/12/26 09:00:00");
  const int32_t for3 = PostFor(box, 3, "three");

  // The item for any handset was posted before the one for handset 3, so it goes out first.
  Taken t = Take(box, 3);
  EXPECT_EQ(t.id, forAny);
  EXPECT_EQ(t.phone, "+4412");
  EXPECT_EQ(t.type, 2);
  EXPECT_EQ(t.text, "any");
  EXPECT_EQ(t.handset, 0);
  EXPECT_EQ(t.stamp, "14/12/26 09:00:00");
  EXPECT_EQ(t.retry, 0);
  EXPECT_EQ(Take(box, 3).id, for3);
  const Taken none = Take(box, 3);  // the item for handset 4 is not for 3
  EXPECT_EQ(none.id, 0);
  EXPECT_EQ(none.phone, "-");  // outputs untouched
  // Asking with 0 matches every item, including the one for handset 4 that was passed over.
  EXPECT_EQ(Take(box, 0).id, for4);
  EXPECT_EQ(Take(box, 0).id, 0);
}

TEST(CMessageMailbox, RequeueHandsTheItemOutAgainWithItsRetryValue) {
  CMessageMailbox box;
  const int32_t id = PostFor(box, 1);
  ASSERT_EQ(Take(box, 1).id, id);
  // A taken item is not handed out a second time unless it is requeued.
  EXPECT_EQ(Take(box, 1).id, 0);
  box.Requeue(id, 3);
  box.Requeue(id + 100, 9);  // unknown: ignored
  const Taken again = Take(box, 1);
  EXPECT_EQ(again.id, id);
  EXPECT_EQ(again.retry, 3);
}

TEST(CMessageMailbox, ResultsAndCounts) {
  CMessageMailbox box;
  const int32_t sent = PostFor(box, 0);
  const int32_t failed = PostFor(box, 0);
  const int32_t waiting = PostFor(box, 0);
  EXPECT_EQ(box.GetCount(), 3);
  EXPECT_EQ(box.GetResult(waiting), kPending);
  // The two takes reach the two oldest items; the third stays new and is the one counted at the
  // end.
  Take(box, 0);
  Take(box, 0);
  box.SetResult(sent, kSent);
  box.SetResult(failed, kNetworkFailure);
  box.SetResult(failed + 1000, kNetworkFailure);  // unknown: ignored
  EXPECT_EQ(box.GetResult(sent), kSent);          // removed, reads as sent
  EXPECT_EQ(box.GetResult(failed), kNetworkFailure);
  EXPECT_EQ(box.GetCount(), 1);          // the done item does not count
  EXPECT_EQ(box.GetResult(123), kSent);  // never existed
  box.Purge();
  EXPECT_EQ(box.GetCount(), 0);
  // Purge removed the failed item and its stored result, so the id now reads like any missing one.
  EXPECT_EQ(box.GetResult(failed), kSent);
  EXPECT_EQ(Take(box, 0).id, 0);
}

// The design dropped the oldest item of a full mailbox whatever its state, so a pending job
// vanished and read as sent.
TEST(CMessageMailbox, FullOfWorkRefusesAPostAndDropsNothing) {
  CMessageMailbox box;
  std::vector<int32_t> ids;
  for (size_t i = 0; i < CMessageMailbox::kMaxItems; ++i) ids.push_back(PostFor(box, 0));
  // This leaves one taken and 149 new items, so Post finds no done item to drop and must throw.
  Take(box, 0);  // taken items are work too
  try {
    PostFor(box, 0);
    FAIL() << "the 151st post succeeded";
  } catch (const platform::com::ComError& e) {
    EXPECT_EQ(e.Error(), E_FAIL);
    EXPECT_EQ(e.Description(), CMessageMailbox::kMailboxFullText);
  }
  EXPECT_EQ(box.GetCount(), 150);
  EXPECT_EQ(box.GetResult(ids.front()), kPending);
  // The next post still gets the next id.
  box.SetResult(ids[5], kSent);
  // Erasing the sent item leaves 149, so this post fits. The refused one threw before an id was
  // drawn, so the numbering has no gap.
  EXPECT_EQ(PostFor(box, 0), ids.back() + 1);
}

TEST(CMessageMailbox, FullMailboxDropsTheOldestDoneItem) {
  CMessageMailbox box;
  std::vector<int32_t> ids;
  for (size_t i = 0; i < CMessageMailbox::kMaxItems; ++i) ids.push_back(PostFor(box, 0));
  // The three takes cover ids[0] to ids[2]; ids[0] gets no result and stays taken, older than both
  // done items.
  for (int i = 0; i < 3; ++i) Take(box, 0);
  box.SetResult(ids[1], kNetworkFailure);
  box.SetResult(ids[2], kNetworkFailure);
  PostFor(box, 0);
  EXPECT_EQ(box.GetResult(ids[0]), kPending);  // taken, kept
  EXPECT_EQ(box.GetResult(ids[1]), kSent);     // the oldest done item made room
  EXPECT_EQ(box.GetResult(ids[2]), kNetworkFailure);
  // Of 150 items one done item was dropped and one new item added; the remaining done item is not
  // counted, which leaves 149.
  EXPECT_EQ(box.GetCount(), 149);
}

// Four threads post jobs for handsets 0 to 3 while four handset threads take them and answer:
// a third are requeued once and then sent, a third sent, a third failed. Every job is finished
// exactly once and carries its own text.
TEST(CMessageMailbox, ThreadsPostTakeAndAnswerWithoutLossOrDuplicates) {
  CMessageMailbox box;
  constexpr int kPosters = 4, kPerPoster = 400;
  std::mutex mu;
  std::map<int32_t, std::string> posted;
  std::map<int32_t, int> finished;
  std::map<int32_t, std::string> finishedText;
  std::atomic<int> postersDone{0}, refused{0};

  std::vector<std::thread> threads;
  for (int p = 0; p < kPosters; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerPoster; ++i) {
        const std::string text = "job " + std::to_string(p) + "/" + std::to_string(i);
        int32_t id = 0;
        // The 1600 jobs far exceed the 150 places, so a poster can meet a full mailbox and has to
        // try the same job again.
        while (id == 0) {
          try {
            // mu is held while Post takes the mailbox's mutex. Handset threads lock mu only
            // between mailbox calls, so the two are never taken in the opposite order. A throw
            // releases mu before the yield, which lets handset threads finish work and make room.
            std::lock_guard lock(mu);  // the id and its text are recorded together
            id = box.Post("+44", 1, text, i % 4, "");
            posted[id] = text;
          } catch (const platform::com::ComError&) {
            ++refused;
            std::this_thread::yield();
          }
        }
      }
      ++postersDone;
    });
  }
  for (int h = 0; h < 4; ++h) {
    threads.emplace_back([&, h] {
      while (true) {
        const Taken t = Take(box, h);
        if (t.id == 0) {
          // The order matters: once all posters are done no job can be added, and only then does a
          // count of 0 mean the end. Taken items count too, so a thread stays while another may
          // still requeue a job.
          if (postersDone == kPosters && box.GetCount() == 0) return;
          std::this_thread::yield();
          continue;
        }
        // Only the first pass has retry value 0; the second time it is 1 and the job goes on to be
        // finished.
        if (t.id % 3 == 0 && t.retry == 0) {
          box.Requeue(t.id, 1);
          continue;
        }
        {
          std::lock_guard lock(mu);
          ++finished[t.id];
          finishedText[t.id] = t.text;
        }
        // Failed jobs stay as done items until a later Post drops them to make room.
        box.SetResult(t.id, t.id % 3 == 2 ? kNetworkFailure : kSent);
      }
    });
  }
  for (auto& t : threads) t.join();

  // The map is keyed by id, so an id given out twice would leave fewer than 1600 entries.
  ASSERT_EQ(posted.size(), static_cast<size_t>(kPosters * kPerPoster));
  EXPECT_EQ(finished.size(), posted.size());
  for (const auto& [id, text] : posted) {
    // Indexing creates a 0 for an id that was never finished, so a lost job fails here as well as
    // a repeated one.
    EXPECT_EQ(finished[id], 1) << id;
    EXPECT_EQ(finishedText[id], text) << id;
  }
  EXPECT_EQ(box.GetCount(), 0);
}

TEST(CMessageEndpoint, HoldsTypeIdAndName) {
  CMessageEndpoint empty;
  EXPECT_EQ(empty.GetType(), 0);
  EXPECT_EQ(empty.GetId(), "");
  EXPECT_EQ(empty.GetName(), "");
  CMessageEndpoint gateway(2, "alice@example.net", "Alice");
  CMessageEndpoint copy;
  copy.SetType(2);
  copy.SetId("alice@example.net");
  copy.SetName("Alice");
  // The defaulted comparison covers type, id and name, so this checks the three setters against
  // the constructor.
  EXPECT_EQ(copy, gateway);
}

}  // namespace
