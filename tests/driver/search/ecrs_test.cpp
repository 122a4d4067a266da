// The found list: entries with process-wide identifiers that a list row
// keeps, owned by their list.
#include <gtest/gtest.h>

#include "driver/search/untECRs.h"

namespace {

using untECRs::TECR;
using untECRs::TECRRec;
using untECRs::TECRs;

TEST(TECRs, IdentifiersAreNeverReusedAcrossLists) {
  TECRs first, second;
  TECR& a = first.Add({1, false, 3, 2, "A"});
  TECR& b = second.Add({2, true, 5, 7, "B"});
  EXPECT_EQ(a.ID() + 1, b.ID());
  EXPECT_EQ(&first, &a.Owner());
  EXPECT_EQ(7, b.Data().Addr);
  EXPECT_TRUE(b.Data().Fuel);

  // Saved before Clear(), because a refers to an entry the list owns.
  const int gone = a.ID();
  first.Clear();
  EXPECT_EQ(0, first.Count());
  EXPECT_EQ(nullptr, first.ItemByID(gone));
  // Emptying a list does not restart the numbering: after IDs n and n+1 above, the new one must
  // exceed n+1.
  EXPECT_GT(first.Add({}).ID(), b.ID());
}

TEST(TECRs, FreedEntryLeavesItsList) {
  TECRs list;
  TECR& a = list.Add({1, false, 3, 2, "A"});
  TECR& b = list.Add({1, false, 3, 4, "B"});
  const int id = b.ID();
  // Freeing a moves b from index 1 to 0, but b's address and ID stay valid.
  a.Free();
  ASSERT_EQ(1, list.Count());
  EXPECT_EQ(&b, &list.Items(0));
  EXPECT_EQ(&b, list.ItemByID(id));
  EXPECT_THROW(list.Items(1), std::out_of_range);
}

}  // namespace
