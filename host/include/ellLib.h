/* Intrusive doubly linked lists. A list never owns its nodes except through ellFree. */
#ifndef INC_ellLib_H
#define INC_ellLib_H

#include <stddef.h>
#include <stdlib.h>

typedef struct ELLNODE {
    struct ELLNODE *next;
    struct ELLNODE *previous;
} ELLNODE;

/* node.next is the first node, node.previous the last. */
typedef struct ELLLIST {
    ELLNODE node;
    int count;
} ELLLIST;

#define ELLNODE_INIT { NULL, NULL }
#define ELLLIST_INIT { ELLNODE_INIT, 0 }

typedef void (*FREEFUNC)(void *);

#define ellInit(PLIST) \
    do { (PLIST)->node.next = (PLIST)->node.previous = NULL; (PLIST)->count = 0; } while (0)
#define ellCount(PLIST) ((PLIST)->count)
#define ellFirst(PLIST) ((PLIST)->node.next)
#define ellLast(PLIST) ((PLIST)->node.previous)
#define ellNext(PNODE) ((PNODE)->next)
#define ellPrevious(PNODE) ((PNODE)->previous)
#define ellFree(PLIST) ellFree2(PLIST, free)

#ifdef __cplusplus
extern "C" {
#endif

void ellAdd(ELLLIST *pList, ELLNODE *pNode);
void ellConcat(ELLLIST *pDstList, ELLLIST *pAddList);
void ellDelete(ELLLIST *pList, ELLNODE *pNode);
/* Moves nodes pStartNode..pEndNode from pSrcList to the end of pDstList. */
void ellExtract(ELLLIST *pSrcList, ELLNODE *pStartNode, ELLNODE *pEndNode, ELLLIST *pDstList);
ELLNODE *ellGet(ELLLIST *pList);
ELLNODE *ellPop(ELLLIST *pList);
/* Inserts pNode after pPrev; a null pPrev inserts at the head. */
void ellInsert(ELLLIST *plist, ELLNODE *pPrev, ELLNODE *pNode);
/* Node nodeNum counting from 1; null when out of range. */
ELLNODE *ellNth(ELLLIST *pList, int nodeNum);
ELLNODE *ellNStep(ELLNODE *pNode, int nStep);
/* Position counting from 1, or -1 when pNode is not in the list. */
int ellFind(ELLLIST *pList, ELLNODE *pNode);
void ellFree2(ELLLIST *pList, FREEFUNC freeFunc);
/* 0 when the links and the count agree. */
int ellVerify(ELLLIST *pList);

#ifdef __cplusplus
}
#endif

#endif
