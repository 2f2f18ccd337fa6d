/*
 * Checks PathTable<int>: one entry per path, the same entry handed back for a repeated path, erase
 * and clear, and inPathOrder sorting entries exactly as std::string compares their paths.
 */
#include "ms/path_table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using Table = ms::PathTable<int>;

TEST(PathTable, KeepsOneEntryPerPathUntilErased) {
    Table table;
    // A new entry starts with value 0; asking again for the path, here as a std::string, returns
    // that entry with made false.
    const auto [first, made] = table.tryEmplace("/root/a");
    ASSERT_TRUE(made);
    EXPECT_EQ(first->value, 0);
    first->value = 5;
    const auto [again, madeAgain] = table.tryEmplace(std::string("/root/a"));
    EXPECT_FALSE(madeAgain);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->value, 5);
    EXPECT_EQ(first->path(), "/root/a");

    Table::Entry* empty = table.tryEmplace("").first;
    EXPECT_EQ(empty->path(), "");
    EXPECT_EQ(table.find(""), empty);
    EXPECT_EQ(table.size(), 2u);

    table.erase(first);
    EXPECT_EQ(table.find("/root/a"), nullptr);
    EXPECT_EQ(table.find(""), empty);
    EXPECT_TRUE(table.tryEmplace("/root/a").second);
    table.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.find(""), nullptr);
}

// Path order is std::string's: bytes compare unsigned, a prefix comes first, and paths
// equal in their first 16 bytes (the part compared as words) are told apart by the rest.
TEST(PathTable, InPathOrderIsTheOrderOfStdString) {
    // "/root/group/0123" is exactly 16 bytes, so it and the next two paths agree over the compared
    // words and are ordered by what follows. \x7f, \x80 and \xff show that high bytes sort last.
    const std::vector<std::string> sorted = {
        "",
        std::string("\0", 1),
        "/a",
        std::string("/a\0", 3),
        std::string("/a\0b", 4),
        "/a/b",
        "/root/group/0123",
        "/root/group/0123/x",
        "/root/group/01234",
        "/root/group/0124",
        "/root/group/\x7f",
        "/root/group/\x80",
        "/root/group/\xff",
        "/z",
    };
    Table table;
    // Inserted last to first, each valued with its sorted index, so the order cannot come from
    // insertion and a misplaced entry shows in its value.
    for (size_t i = sorted.size(); i-- > 0;) table.tryEmplace(sorted[i]).first->value = int(i);
    ASSERT_EQ(table.size(), sorted.size());
    const std::vector<Table::Entry*> entries = table.inPathOrder();
    ASSERT_EQ(entries.size(), sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(entries[i]->path(), std::string_view(sorted[i])) << i;
        EXPECT_EQ(entries[i]->value, int(i));
    }
}

}  // namespace
