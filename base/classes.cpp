/*
 * Keeps a tree of components in which each owner deletes its children, last added first, when it
 * is destroyed. Free notifications are kept as pairs: each component lists the other, so whichever
 * ends first tells the survivor through Notification with opRemove. Collections own their items;
 * an item adds itself when constructed and takes itself out when destroyed. A single process-wide
 * hook receives exceptions passed to ApplicationHandleException, with standard error used when no
 * hook is set.
 */
#include "base/classes.h"

#include <algorithm>
#include <iostream>

// ---------------------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* owner) {
    // InsertComponent sets FOwner and tells this owner and its other children, with opInsert.
    if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
    // Every descendant is marked csDestroying before any of them is freed, so a Notification
    // handler can tell that a whole tree is going away.
    Destroying();
    // Copy first: a component told of our end may ask to be removed from the list.
    std::vector<TComponent*> notifies = FFreeNotifies;
    FFreeNotifies.clear();
    // Each partner drops this component from its own list before it is told, so it keeps no
    // pointer to the freed component.
    for (TComponent* c : notifies) {
        auto& back = c->FFreeNotifies;
        back.erase(std::remove(back.begin(), back.end(), this), back.end());
        c->Notification(this, opRemove);
    }
    DestroyComponents();
    if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::Destroying() {
    // This guard makes a second call, such as the destructor's after an explicit call, change
    // nothing.
    if (FComponentState.Contains(csDestroying)) return;
    FComponentState.Include(csDestroying);
    for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::DestroyComponents() {
    while (!FComponents.empty()) {
        TComponent* last = FComponents.back();
        RemoveComponent(last);
        // RemoveComponent has already set the child's FOwner to null, so the child's destructor
        // does not call RemoveComponent on this owner a second time.
        delete last;  // the one place ownership of components ends
    }
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount()) ListIndexError(index);
    return FComponents[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
    // An empty name matches nothing, not even a child whose name is empty.
    if (name.empty()) return nullptr;
    for (TComponent* c : FComponents)
        if (SameText(c->Name(), name)) return c;
    return nullptr;
}

void TComponent::BeginLoading() {
    FComponentState.Include(csLoading);
    for (TComponent* c : FComponents) c->BeginLoading();
}

void TComponent::EndLoading() {
    FComponentState.Exclude(csLoading);
    for (TComponent* c : FComponents) c->EndLoading();
    // Loaded runs only after every child has ended loading, so the children are loaded first.
    Loaded();
}

void TComponent::FreeNotification(TComponent* component) {
    // Null and self are ignored, and duplicates are skipped on both sides, so each pair is listed
    // once.
    if (!component || component == this) return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
        FFreeNotifies.push_back(component);
    auto& back = component->FFreeNotifies;
    if (std::find(back.begin(), back.end(), this) == back.end()) back.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
    if (!component) return;
    FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), component),
                        FFreeNotifies.end());
    auto& back = component->FFreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::InsertComponent(TComponent* component) {
    component->FOwner = this;
    FComponents.push_back(component);
    NotifyAll(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    NotifyAll(component, opRemove);
    FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), component),
                      FComponents.end());
    component->FOwner = nullptr;
}

void TComponent::NotifyAll(TComponent* component, TOperation operation) {
    Notification(component, operation);
    // Index loop: a notified component may create or free siblings.
    for (size_t i = 0; i < FComponents.size(); ++i)
        if (FComponents[i] != component) FComponents[i]->Notification(component, operation);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
    // The removed component leaves the free-notify list here, so no later destructor notifies a
    // pointer that has been freed.
    if (operation == opRemove && component) {
        FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), component),
                            FFreeNotifies.end());
    }
}

void TComponent::SetComponentStateFlag(TComponentStateFlag flag, bool on) {
    if (on)
        FComponentState.Include(flag);
    else
        FComponentState.Exclude(flag);
}

// ---------------------------------------------------------------------------------------
// Collections

TCollectionItem::TCollectionItem(TCollection* collection) : FCollection(collection) {
    if (FCollection) FCollection->Attach(this);
}

TCollectionItem::~TCollectionItem() {
    if (FCollection) FCollection->Detach(this);
}

int TCollectionItem::Index() const {
    // The result is -1 when there is no collection or the item is not in it; the search is linear.
    if (!FCollection) return -1;
    const auto& items = FCollection->FItems;
    auto it = std::find(items.begin(), items.end(), this);
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

TCollection::~TCollection() { Clear(); }

TCollectionItem* TCollection::Items(int index) const {
    if (index < 0 || index >= Count()) ListIndexError(index);
    return FItems[static_cast<size_t>(index)];
}

void TCollection::Clear() {
    while (!FItems.empty()) {
        TCollectionItem* last = FItems.back();
        FItems.pop_back();
        // Clearing FCollection first stops the item's destructor from calling Detach on a list it
        // has already left.
        last->FCollection = nullptr;
        delete last;  // an owned collection frees its items
    }
}

void TCollection::Detach(TCollectionItem* item) {
    FItems.erase(std::remove(FItems.begin(), FItems.end(), item), FItems.end());
}

// ---------------------------------------------------------------------------------------
// Application-level exception handling

namespace {
TExceptionHook& ExceptionHook() {
    static TExceptionHook hook;
    return hook;
}
}  // namespace

void SetApplicationExceptionHook(TExceptionHook hook) { ExceptionHook() = std::move(hook); }

void ApplicationHandleException(const std::exception& error) {
    // EAbort is dropped silently, reaching neither the hook nor standard error.
    if (dynamic_cast<const EAbort*>(&error)) return;
    if (ExceptionHook())
        ExceptionHook()(error);
    else
        std::cerr << error.what() << std::endl;
}
