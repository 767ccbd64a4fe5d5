// Objects, component ownership, collections, the notify events and the application's
// default handling of an uncaught exception; with them, through the includes at the end,
// byte streams (base/streams.h) and whole text files (base/textfiles.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ansistring.h"
#include "base/sets.h"
#include "base/sysutils.h"

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

class TPersistent : public TObject {};

// Events take their sender first.
using TNotifyEvent = std::function<void(TObject* Sender)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

enum TComponentStateFlag { csLoading, csReading, csWriting, csDestroying, csDesigning };
using TComponentState = TSet<TComponentStateFlag>;
enum TOperation { opInsert, opRemove };

// A component is owned by its owner, which frees it; one made without an owner belongs to
// whoever made it. Components hear of their siblings' arrival and departure through
// Notification, and of any component they asked for a free notification.
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    virtual void SetName(const std::string& name) { FName = name; }

    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const;
    TComponent* FindComponent(const std::string& name) const;

    TComponentState ComponentState() const { return FComponentState; }
    // Marks the component and its owned components as being loaded from a stored design;
    // EndLoading clears the mark and calls Loaded on each.
    void BeginLoading();
    void EndLoading();

    // Asks for a Notification(this, opRemove) in `component` when this one is destroyed.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

protected:
    virtual void Notification(TComponent* component, TOperation operation);
    virtual void Loaded() {}
    // Called first in the destructor chain of a class that needs its members while
    // its owned components go: marks csDestroying and tells the owned components.
    void Destroying();
    void SetComponentStateFlag(TComponentStateFlag flag, bool on);

private:
    void NotifyAll(TComponent* component, TOperation operation);
    void DestroyComponents();

    TComponent* FOwner = nullptr;
    std::string FName;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    TComponentState FComponentState;
};

class TCollection;

// An item of a collection knows its collection and its index; it joins the collection when
// made with one and leaves it when destroyed.
class TCollectionItem : public TPersistent {
public:
    explicit TCollectionItem(TCollection* collection);
    ~TCollectionItem() override;
    TCollection* Collection() const { return FCollection; }
    int Index() const;

private:
    friend class TCollection;
    TCollection* FCollection = nullptr;
};

// An owned collection: it destroys its items when cleared or destroyed.
class TCollection : public TPersistent {
public:
    TCollection() = default;
    ~TCollection() override;
    int Count() const { return static_cast<int>(FItems.size()); }
    TCollectionItem* Items(int index) const;
    void Clear();

private:
    friend class TCollectionItem;
    void Attach(TCollectionItem* item) { FItems.push_back(item); }
    void Detach(TCollectionItem* item);
    std::vector<TCollectionItem*> FItems;
};

// The application's default handling of an exception that no one else caught: the
// window layer installs its error box here; without it the message goes to stderr.
using TExceptionHook = std::function<void(const std::exception&)>;
void SetApplicationExceptionHook(TExceptionHook hook);
void ApplicationHandleException(const std::exception& error);

#include "base/streams.h"
#include "base/textfiles.h"
