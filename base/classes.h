// Objects, component ownership, collections, byte streams and the string list that
// reads and writes text files.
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

enum TSeekOrigin { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

// An abstract byte stream. Size and Position come from Seek.
class TStream : public TObject {
public:
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    virtual int64_t Seek(int64_t offset, int origin) = 0;
    virtual void SetSize(int64_t /*size*/) {}

    int64_t Position() { return Seek(0, soFromCurrent); }
    void SetPosition(int64_t position) { Seek(position, soFromBeginning); }
    int64_t Size();
    // Whole transfers: ReadBuffer raises EReadError "Stream read error" and WriteBuffer
    // EWriteError "Stream write error" when fewer bytes move.
    void ReadBuffer(void* buffer, int32_t count);
    void WriteBuffer(const void* buffer, int32_t count);
    // Reads from the current position to the end.
    std::string ReadAll();
};

// A growable in-memory byte stream.
class TMemoryStream : public TStream {
public:
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    void SetSize(int64_t size) override;
    const std::string& Bytes() const { return FData; }

private:
    std::string FData;
    int64_t FPosition = 0;
};

// Hooks through which tests make file writes fail the way a full disk or a failing
// device does. Each is called before the real operation; returning false makes it fail.
struct TFileFaults {
    std::function<bool(const std::string& path)> Create;
    std::function<bool(size_t bytesSoFar)> Write;
};
TFileFaults& FileFaults();

// Lines of text. SetText splits at CR LF, lone LF and lone CR; a NUL ends the text; a line
// end at the very end makes no extra empty line.
class TStringList : public TPersistent {
public:
    int Count() const { return static_cast<int>(FLines.size()); }
    const AnsiString& Strings(int index) const;  // EListError outside 0..Count-1
    void Add(AnsiString line) { FLines.push_back(std::move(line)); }
    void Clear() { FLines.clear(); }
    std::vector<AnsiString>& Lines() { return FLines; }
    const std::vector<AnsiString>& Lines() const { return FLines; }

    void SetText(std::string_view text);
    // Every line followed by CR LF.
    std::string Text() const;

    // Reads the whole file, opened for reading only; others may read it meanwhile but a
    // writer holding the file's advisory lock keeps us out. "Cannot open file %s".
    void LoadFromFile(const std::string& fileName);
    // Writes Text() into a new file beside `fileName`, flushes it to disk and only then
    // puts it in the old file's place, so that a failure never leaves a half-written or
    // truncated file; the old file keeps its permissions. "Cannot create file %s" when the
    // file cannot be created or replaced, "Stream write error" when writing fails.
    void SaveToFile(const std::string& fileName) const;

private:
    std::vector<AnsiString> FLines;
};

// Writes `text` to `fileName` with the replace-when-complete rule of TStringList::SaveToFile.
void WriteFileAtomically(const std::string& fileName, std::string_view text);
// Reads the whole of `fileName` with the rules of TStringList::LoadFromFile.
std::string ReadWholeFile(const std::string& fileName);

// The application's default handling of an exception that no one else caught: the
// window layer installs its error box here; without it the message goes to stderr.
using TExceptionHook = std::function<void(const std::exception&)>;
void SetApplicationExceptionHook(TExceptionHook hook);
void ApplicationHandleException(const std::exception& error);
