/*
 * Keeps doubly linked lists of nodes that the caller supplies and that are linked in place. The
 * list header holds the first node in node.next, the last in node.previous, and the count; the
 * outer links of the end nodes are null. Adding, joining, deleting and extracting share unlinkRun
 * and appendRun, which treat one node as a run of length 1. Membership is not checked on removal,
 * so callers must pass the list that holds the node.
 */
#include "ellLib.h"

namespace {

// The run of n linked nodes first..last leaves the list; its own outer links are left as they were.
void unlinkRun(ELLLIST *pList, ELLNODE *first, ELLNODE *last, int n)
{
    // If the run held the tail, the node before it becomes the tail, or null when the run was the
    // whole list.
    if (pList->node.previous == last)
        pList->node.previous = first->previous;
    else
        last->next->previous = first->previous;
    if (pList->node.next == first)
        pList->node.next = last->next;
    else
        first->previous->next = last->next;
    pList->count -= n;
}

// The run of n linked nodes first..last goes to the end of the list.
void appendRun(ELLLIST *pList, ELLNODE *first, ELLNODE *last, int n)
{
    last->next = nullptr;
    first->previous = pList->node.previous;
    // The count, not the tail pointer, decides whether the list is empty, so it has to be right.
    if (pList->count)
        pList->node.previous->next = first;
    else
        pList->node.next = first;
    pList->node.previous = last;
    pList->count += n;
}

} // namespace

extern "C" {

void ellAdd(ELLLIST *pList, ELLNODE *pNode)
{
    appendRun(pList, pNode, pNode, 1);
}

void ellConcat(ELLLIST *pDstList, ELLLIST *pAddList)
{
    if (pAddList->count == 0)
        return;
    appendRun(pDstList, pAddList->node.next, pAddList->node.previous, pAddList->count);
    ellInit(pAddList);
}

void ellDelete(ELLLIST *pList, ELLNODE *pNode)
{
    unlinkRun(pList, pNode, pNode, 1);
    // Cleared only after unlinkRun, which reads these links.
    pNode->next = pNode->previous = nullptr;
}

void ellExtract(ELLLIST *pSrcList, ELLNODE *pStartNode, ELLNODE *pEndNode, ELLLIST *pDstList)
{
    int moved = 1;
    // pEndNode must be pStartNode or come after it, or the walk runs off the list. Taking B..C out
    // of A B C D moves 2 nodes and joins A to D.
    for (ELLNODE *n = pStartNode; n != pEndNode; n = n->next)
        moved++;
    unlinkRun(pSrcList, pStartNode, pEndNode, moved);
    appendRun(pDstList, pStartNode, pEndNode, moved);
}

ELLNODE *ellGet(ELLLIST *pList)
{
    ELLNODE *n = pList->node.next;
    if (n)
        ellDelete(pList, n);
    return n;
}

ELLNODE *ellPop(ELLLIST *pList)
{
    ELLNODE *n = pList->node.previous;
    if (n)
        ellDelete(pList, n);
    return n;
}

void ellInsert(ELLLIST *plist, ELLNODE *pPrev, ELLNODE *pNode)
{
    // A null pPrev inserts at the head.
    if (!pPrev) {
        pNode->previous = nullptr;
        pNode->next = plist->node.next;
        plist->node.next = pNode;
    } else {
        pNode->previous = pPrev;
        pNode->next = pPrev->next;
        pPrev->next = pNode;
    }
    if (pNode->next)
        pNode->next->previous = pNode;
    else
        plist->node.previous = pNode;
    plist->count++;
}

ELLNODE *ellNth(ELLLIST *pList, int nodeNum)
{
    if (nodeNum < 1 || nodeNum > pList->count)
        return nullptr;
    ELLNODE *n = pList->node.next;
    // Positions start at 1: nodeNum 3 takes two steps from the head.
    while (--nodeNum > 0)
        n = n->next;
    return n;
}

ELLNODE *ellNStep(ELLNODE *pNode, int nStep)
{
    while (pNode && nStep > 0) {
        pNode = pNode->next;
        nStep--;
    }
    while (pNode && nStep < 0) {
        pNode = pNode->previous;
        nStep++;
    }
    return pNode;
}

int ellFind(ELLLIST *pList, ELLNODE *pNode)
{
    int position = 1;
    for (ELLNODE *n = pList->node.next; n; n = n->next, position++)
        if (n == pNode)
            return position;
    return -1;
}

void ellFree2(ELLLIST *pList, FREEFUNC freeFunc)
{
    ELLNODE *n = pList->node.next;
    while (n) {
        // Read before freeFunc, which may release n.
        ELLNODE *next = n->next;
        freeFunc(n);
        n = next;
    }
    ellInit(pList);
}

int ellVerify(ELLLIST *pList)
{
    int count = 0;
    ELLNODE *previous = nullptr;
    for (ELLNODE *n = pList->node.next; n; n = n->next) {
        if (n->previous != previous)
            return 1;
        previous = n;
        // This limit also ends the walk when the links form a loop.
        if (++count > pList->count)
            return 1;
    }
    return (count == pList->count && pList->node.previous == previous) ? 0 : 1;
}

} // extern "C"
