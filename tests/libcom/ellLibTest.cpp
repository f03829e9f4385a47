/*
 * Exercises doubly linked list operations on items whose value is their index, so an expected list
 * reads as item numbers. The fixture's helper walks a list in both directions and returns its
 * values, so a broken back link or a wrong count fails along with a wrong order. The fixture's
 * items are not separate heap blocks, so the test of ellFree allocates its own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ellLib.h"

namespace {

// The list links the node inside the item and copies nothing, so an item has to outlive its stay
// in a list.
struct Item {
    ELLNODE node; // first, so a node pointer is the item pointer
    int value;
};

// gtest makes a new fixture for each test: steps within a test build on each other, but not on
// another test's list.
class EllList : public ::testing::Test {
protected:
    void SetUp() override
    {
        ellInit(&list);
        for (int i = 0; i < 6; i++)
            items[i].value = i;
    }

    // The values front to back, after checking links and count agree both ways.
    std::vector<int> values(ELLLIST *l = nullptr)
    {
        // Null stands for the fixture's own list, because a default argument cannot name a
        // non-static member.
        if (!l)
            l = &list;
        EXPECT_EQ(ellVerify(l), 0);
        std::vector<int> forward, backward;
        for (ELLNODE *n = ellFirst(l); n; n = ellNext(n))
            forward.push_back(reinterpret_cast<Item *>(n)->value);
        // Inserting at the front turns the backward walk into front-to-back order, so the two
        // vectors have to match.
        for (ELLNODE *n = ellLast(l); n; n = ellPrevious(n))
            backward.insert(backward.begin(), reinterpret_cast<Item *>(n)->value);
        EXPECT_EQ(forward, backward);
        EXPECT_EQ(static_cast<int>(forward.size()), ellCount(l));
        return forward;
    }

    ELLLIST list;
    Item items[6];
};

} // namespace

TEST_F(EllList, AddDeleteAndInsertKeepLinksConsistent)
{
    EXPECT_EQ(ellFirst(&list), nullptr);
    for (int i = 0; i < 3; i++)
        ellAdd(&list, &items[i].node);
    EXPECT_EQ(values(), (std::vector<int>{0, 1, 2}));

    ellDelete(&list, &items[1].node); // middle
    EXPECT_EQ(values(), (std::vector<int>{0, 2}));
    ellDelete(&list, &items[2].node); // last
    EXPECT_EQ(values(), (std::vector<int>{0}));
    ellDelete(&list, &items[0].node); // only
    EXPECT_EQ(values(), (std::vector<int>{}));
    EXPECT_EQ(ellLast(&list), nullptr);

    // The list grows as 3, then 1 3, then 1 3 5, then 1 2 3 5. A null predecessor means insertion
    // at the head.
    ellInsert(&list, nullptr, &items[3].node);        // into empty
    ellInsert(&list, nullptr, &items[1].node);        // at head
    ellInsert(&list, &items[3].node, &items[5].node); // at tail
    ellInsert(&list, &items[1].node, &items[2].node); // in the middle
    EXPECT_EQ(values(), (std::vector<int>{1, 2, 3, 5}));

    // Positions count from 1, so 0 and 5 both lie outside this list of four.
    EXPECT_EQ(ellNth(&list, 1), &items[1].node);
    EXPECT_EQ(ellNth(&list, 4), &items[5].node);
    EXPECT_EQ(ellNth(&list, 0), nullptr);
    EXPECT_EQ(ellNth(&list, 5), nullptr);
    EXPECT_EQ(ellFind(&list, &items[3].node), 3);
    EXPECT_EQ(ellFind(&list, &items[4].node), -1);
    EXPECT_EQ(ellNStep(&items[1].node, 2), &items[3].node);
    // Negative steps go towards the head: from 5 over 3 and 2 to 1.
    EXPECT_EQ(ellNStep(&items[5].node, -3), &items[1].node);
    EXPECT_EQ(ellNStep(&items[5].node, 1), nullptr);

    // ellGet takes from the front and ellPop from the back, which leaves 2 and 3.
    EXPECT_EQ(ellGet(&list), &items[1].node);
    EXPECT_EQ(ellPop(&list), &items[5].node);
    EXPECT_EQ(values(), (std::vector<int>{2, 3}));
}

TEST_F(EllList, ConcatAndExtractMoveNodesBetweenLists)
{
    ELLLIST other;
    ellInit(&other);
    ellAdd(&list, &items[0].node);
    ellAdd(&list, &items[1].node);
    ellAdd(&other, &items[2].node);
    ellAdd(&other, &items[3].node);

    // The nodes move rather than being shared, so the source list ends up empty.
    ellConcat(&list, &other);
    EXPECT_EQ(values(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(values(&other), (std::vector<int>{}));
    ellConcat(&other, &list); // into an empty list
    EXPECT_EQ(values(&other), (std::vector<int>{0, 1, 2, 3}));
    ellConcat(&other, &list); // from an empty list
    EXPECT_EQ(values(&other), (std::vector<int>{0, 1, 2, 3}));

    // Takes the run between the two nodes, both included, and appends it to the target in the same
    // order.
    ellExtract(&other, &items[1].node, &items[2].node, &list);
    EXPECT_EQ(values(&other), (std::vector<int>{0, 3}));
    EXPECT_EQ(values(), (std::vector<int>{1, 2}));
    ellExtract(&other, &items[0].node, &items[3].node, &list); // the whole list
    EXPECT_EQ(values(&other), (std::vector<int>{}));
    EXPECT_EQ(values(), (std::vector<int>{1, 2, 0, 3}));
}

TEST_F(EllList, FreeReleasesEveryNodeAndEmptiesTheList)
{
    ELLLIST owned;
    ellInit(&owned);
    for (int i = 0; i < 4; i++) {
        // ellFree releases the node pointers themselves; they equal the calloc pointers because
        // node is the first member.
        Item *item = static_cast<Item *>(std::calloc(1, sizeof(Item)));
        item->value = i;
        ellAdd(&owned, &item->node);
    }
    ellFree(&owned); // the leak checker in sanitizer builds verifies every node went
    EXPECT_EQ(ellCount(&owned), 0);
    EXPECT_EQ(ellFirst(&owned), nullptr);
    EXPECT_EQ(ellLast(&owned), nullptr);
}
