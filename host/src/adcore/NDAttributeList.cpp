// NDAttributeList: ordered, name-unique attribute storage.
#include "NDAttributeList.h"

#include <cstring>

// The list owns its attributes through unique_ptr, so destroying it deletes them. Pointers
// returned by add(), find() and next() are borrowed: callers must not delete them or use them
// after the attribute has left the list.
NDAttributeList::NDAttributeList() = default;
NDAttributeList::~NDAttributeList() = default;

// Takes ownership of a non-null attribute, so the caller must not delete it afterwards. The
// attribute goes to the end of the list unless its name is already there.
int NDAttributeList::add(NDAttribute *pAttribute)
{
    if (!pAttribute)
        return -1;
    std::unique_ptr<NDAttribute> owned(pAttribute);
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (auto &existing : list_) {
        // The same object is being added again. It already has an owner in list_, so the second
        // one must let go, or the attribute would be deleted here while still listed.
        if (existing.get() == pAttribute) {
            owned.release(); // already ours
            return 0;
        }
        if (strcmp(existing->getName(), pAttribute->getName()) == 0) {
            // The new attribute takes the old one's position and the old one is deleted, so
            // earlier pointers to it end here, unlike with the overload below.
            existing = std::move(owned);
            return 0;
        }
    }
    list_.push_back(std::move(owned));
    return 0;
}

// Replacing in place keeps the pointer a caller got earlier valid.
NDAttribute *NDAttributeList::add(const char *pName, const char *pDescription, NDAttrDataType_t dataType,
                                  void *pValue)
{
    if (!pName)
        return nullptr;
    // find() locks the same mutex again, which works because it is recursive. Holding it across
    // search and insertion stops two threads from both adding the name.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (NDAttribute *existing = find(pName)) {
        // The temporary has its own copies of all texts before existing is overwritten, so pName
        // or the source may point into existing. The old source text is kept, while the source
        // type becomes NDAttrSourceDriver.
        NDAttribute fresh(pName, pDescription, NDAttrSourceDriver, existing->getSource(), dataType, pValue);
        fresh.copy(existing);
        return existing;
    }
    list_.emplace_back(new NDAttribute(pName, pDescription, NDAttrSourceDriver, "", dataType, pValue));
    return list_.back().get();
}

NDAttribute *NDAttributeList::find(const char *pName)
{
    if (!pName)
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (auto &existing : list_)
        if (strcmp(existing->getName(), pName) == 0)
            return existing.get();
    return nullptr;
}

// Steps through the list: with A and B stored, null gives A, A gives B and B gives null. An
// attribute no longer in the list also gives null, so a loop that removes the current one must
// fetch its successor first.
NDAttribute *NDAttributeList::next(NDAttribute *pAttribute)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!pAttribute)
        return list_.empty() ? nullptr : list_.front().get();
    for (size_t i = 0; i < list_.size(); ++i)
        if (list_[i].get() == pAttribute)
            return i + 1 < list_.size() ? list_[i + 1].get() : nullptr;
    return nullptr;
}

int NDAttributeList::count()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return static_cast<int>(list_.size());
}

// Deletes the attribute as well. Stopping at the first match is enough because names are unique,
// and it avoids using the iterator that erase() has invalidated.
int NDAttributeList::remove(const char *pName)
{
    if (!pName)
        return -1;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (auto it = list_.begin(); it != list_.end(); ++it) {
        if (strcmp((*it)->getName(), pName) == 0) {
            list_.erase(it);
            return 0;
        }
    }
    return -1;
}

int NDAttributeList::clear()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    list_.clear();
    return 0;
}

// Snapshot first, then add: never holds both lists' locks, so a.copy(b) and b.copy(a) on two
// threads cannot deadlock.
int NDAttributeList::copy(NDAttributeList *pOut)
{
    if (!pOut)
        return -1;
    // The list already equals itself, so the snapshot can be skipped.
    if (pOut == this)
        return 0;
    std::vector<std::unique_ptr<NDAttribute>> snapshot;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        snapshot.reserve(list_.size());
        for (auto &a : list_)
            snapshot.emplace_back(new NDAttribute(*a));
    }
    std::lock_guard<std::recursive_mutex> guard(pOut->mutex_);
    // This merges and does not replace: copying {A, B} into {B, C} gives {B, C, A}. B is
    // overwritten in place so pointers to it stay valid, C is kept, and A moves over from the
    // snapshot.
    for (auto &a : snapshot) {
        if (NDAttribute *existing = pOut->find(a->getName()))
            a->copy(existing);
        else
            pOut->list_.push_back(std::move(a));
    }
    return 0;
}

int NDAttributeList::updateValues()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (auto &a : list_)
        a->updateValue();
    return 0;
}

// The count is printed at any level; the attributes follow only when details is above 0.
int NDAttributeList::report(FILE *fp, int details)
{
    if (!fp)
        fp = stdout;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    fprintf(fp, "NDAttributeList: %zu attributes\n", list_.size());
    if (details > 0)
        for (auto &a : list_)
            a->report(fp, details);
    return 0;
}
