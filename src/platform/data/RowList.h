#pragma once

#include <QtGlobal>

#include <utility>
#include <vector>

// Threads: a list is used by one thread at a time.

// A sequence that stays fast wherever it changes: inserting or removing at any position,
// finding the element at a position and the position of an element all take O(log n). It is a
// treap ordered by position whose nodes count the nodes below them. Elements never move in
// memory while they are in the list, so an index may keep pointers to them.
template <class T>
class TRowList {
public:
    struct TNode {
        T Value;
        TNode* Left = nullptr;
        TNode* Right = nullptr;
        TNode* Parent = nullptr;
        int Count = 1;
        quint32 Priority = 0;
    };

    TRowList() = default;
    ~TRowList() { Clear(); }
    TRowList(const TRowList&) = delete;
    TRowList& operator=(const TRowList&) = delete;

    int Size() const { return CountOf(FRoot); }
    bool Empty() const { return FRoot == nullptr; }

    // The node at AIndex (0-based), or nullptr outside the list.
    TNode* At(int AIndex) const {
        if (AIndex < 0 || AIndex >= Size()) {
            return nullptr;
        }
        TNode* node = FRoot;
        for (;;) {
            const int left = CountOf(node->Left);
            if (AIndex < left) {
                node = node->Left;
            } else if (AIndex == left) {
                return node;
            } else {
                AIndex -= left + 1;
                node = node->Right;
            }
        }
    }

    // The position of a node in its list.
    static int IndexOf(const TNode* ANode) {
        int index = CountOf(ANode->Left);
        for (const TNode* node = ANode; node->Parent; node = node->Parent) {
            if (node == node->Parent->Right) {
                index += CountOf(node->Parent->Left) + 1;
            }
        }
        return index;
    }

    static TNode* Next(TNode* ANode) {
        if (ANode->Right) {
            ANode = ANode->Right;
            while (ANode->Left) {
                ANode = ANode->Left;
            }
            return ANode;
        }
        while (ANode->Parent && ANode == ANode->Parent->Right) {
            ANode = ANode->Parent;
        }
        return ANode->Parent;
    }

    static TNode* Prior(TNode* ANode) {
        if (ANode->Left) {
            ANode = ANode->Left;
            while (ANode->Right) {
                ANode = ANode->Right;
            }
            return ANode;
        }
        while (ANode->Parent && ANode == ANode->Parent->Left) {
            ANode = ANode->Parent;
        }
        return ANode->Parent;
    }

    TNode* First() const { return At(0); }

    // Inserts AValue so that it stands at AIndex (0 to Size()); the node that stood there and
    // those after it move one place on.
    TNode* Insert(int AIndex, T AValue) {
        auto* node = new TNode{std::move(AValue)};
        node->Priority = NextPriority();
        if (!FRoot) {
            FRoot = node;
            return node;
        }
        TNode* parent = FRoot;
        for (;;) {
            ++parent->Count;
            const int left = CountOf(parent->Left);
            if (AIndex <= left) {
                if (!parent->Left) {
                    parent->Left = node;
                    break;
                }
                parent = parent->Left;
            } else {
                AIndex -= left + 1;
                if (!parent->Right) {
                    parent->Right = node;
                    break;
                }
                parent = parent->Right;
            }
        }
        node->Parent = parent;
        while (node->Parent && node->Priority > node->Parent->Priority) {
            RotateUp(node);
        }
        return node;
    }

    void Erase(TNode* ANode) {
        // Down to a leaf, keeping the heap order of the others, then cut off.
        while (ANode->Left || ANode->Right) {
            TNode* child = !ANode->Left                                     ? ANode->Right
                           : !ANode->Right                                  ? ANode->Left
                           : ANode->Left->Priority > ANode->Right->Priority ? ANode->Left
                                                                            : ANode->Right;
            RotateUp(child);
        }
        TNode* parent = ANode->Parent;
        if (!parent) {
            FRoot = nullptr;
        } else {
            (parent->Left == ANode ? parent->Left : parent->Right) = nullptr;
            for (TNode* node = parent; node; node = node->Parent) {
                --node->Count;
            }
        }
        delete ANode;
    }

    void Clear() {
        std::vector<TNode*> pending;
        if (FRoot) {
            pending.push_back(FRoot);
        }
        while (!pending.empty()) {
            TNode* node = pending.back();
            pending.pop_back();
            if (node->Left) {
                pending.push_back(node->Left);
            }
            if (node->Right) {
                pending.push_back(node->Right);
            }
            delete node;
        }
        FRoot = nullptr;
    }

private:
    static int CountOf(const TNode* ANode) { return ANode ? ANode->Count : 0; }

    quint32 NextPriority() {
        // xorshift32: cheap, and the same shape on every run.
        FSeed ^= FSeed << 13;
        FSeed ^= FSeed >> 17;
        FSeed ^= FSeed << 5;
        return FSeed;
    }

    // Lifts ANode above its parent, keeping the order of the list.
    void RotateUp(TNode* ANode) {
        TNode* parent = ANode->Parent;
        TNode* grand = parent->Parent;
        if (ANode == parent->Left) {
            parent->Left = ANode->Right;
            if (ANode->Right) {
                ANode->Right->Parent = parent;
            }
            ANode->Right = parent;
        } else {
            parent->Right = ANode->Left;
            if (ANode->Left) {
                ANode->Left->Parent = parent;
            }
            ANode->Left = parent;
        }
        parent->Parent = ANode;
        ANode->Parent = grand;
        if (!grand) {
            FRoot = ANode;
        } else if (grand->Left == parent) {
            grand->Left = ANode;
        } else {
            grand->Right = ANode;
        }
        parent->Count = 1 + CountOf(parent->Left) + CountOf(parent->Right);
        ANode->Count = 1 + CountOf(ANode->Left) + CountOf(ANode->Right);
    }

    TNode* FRoot = nullptr;
    quint32 FSeed = 2463534242u;
};
