#include "ellLib.h"

extern "C" {

void ellAdd(ELLLIST *pList, ELLNODE *pNode)
{
    pNode->next = nullptr;
    pNode->previous = pList->node.previous;
    if (pList->count)
        pList->node.previous->next = pNode;
    else
        pList->node.next = pNode;
    pList->node.previous = pNode;
    pList->count++;
}

void ellConcat(ELLLIST *pDstList, ELLLIST *pAddList)
{
    if (pAddList->count == 0)
        return;
    if (pDstList->count == 0) {
        pDstList->node.next = pAddList->node.next;
    } else {
        pDstList->node.previous->next = pAddList->node.next;
        pAddList->node.next->previous = pDstList->node.previous;
    }
    pDstList->node.previous = pAddList->node.previous;
    pDstList->count += pAddList->count;
    ellInit(pAddList);
}

void ellDelete(ELLLIST *pList, ELLNODE *pNode)
{
    if (pList->node.previous == pNode)
        pList->node.previous = pNode->previous;
    else
        pNode->next->previous = pNode->previous;
    if (pList->node.next == pNode)
        pList->node.next = pNode->next;
    else
        pNode->previous->next = pNode->next;
    pNode->next = pNode->previous = nullptr;
    pList->count--;
}

void ellExtract(ELLLIST *pSrcList, ELLNODE *pStartNode, ELLNODE *pEndNode, ELLLIST *pDstList)
{
    int moved = 1;
    for (ELLNODE *n = pStartNode; n != pEndNode; n = n->next)
        moved++;
    if (pEndNode == pSrcList->node.previous)
        pSrcList->node.previous = pStartNode->previous;
    else
        pEndNode->next->previous = pStartNode->previous;
    if (pStartNode == pSrcList->node.next)
        pSrcList->node.next = pEndNode->next;
    else
        pStartNode->previous->next = pEndNode->next;
    pSrcList->count -= moved;

    pEndNode->next = nullptr;
    pStartNode->previous = pDstList->node.previous;
    if (pDstList->count)
        pDstList->node.previous->next = pStartNode;
    else
        pDstList->node.next = pStartNode;
    pDstList->node.previous = pEndNode;
    pDstList->count += moved;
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
        if (++count > pList->count)
            return 1;
    }
    return (count == pList->count && pList->node.previous == previous) ? 0 : 1;
}

} // extern "C"
