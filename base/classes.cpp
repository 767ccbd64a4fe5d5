#include "base/classes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "base/files.h"

// ---------------------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* owner) {
    if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
    Destroying();
    // Copy first: a component told of our end may ask to be removed from the list.
    std::vector<TComponent*> notifies = FFreeNotifies;
    FFreeNotifies.clear();
    for (TComponent* c : notifies) {
        auto& back = c->FFreeNotifies;
        back.erase(std::remove(back.begin(), back.end(), this), back.end());
        c->Notification(this, opRemove);
    }
    DestroyComponents();
    if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::Destroying() {
    if (FComponentState.Contains(csDestroying)) return;
    FComponentState.Include(csDestroying);
    for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::DestroyComponents() {
    while (!FComponents.empty()) {
        TComponent* last = FComponents.back();
        RemoveComponent(last);
        delete last;  // the one place ownership of components ends
    }
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount()) ListIndexError(index);
    return FComponents[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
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
    Loaded();
}

void TComponent::FreeNotification(TComponent* component) {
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
        last->FCollection = nullptr;
        delete last;  // an owned collection frees its items
    }
}

void TCollection::Detach(TCollectionItem* item) {
    FItems.erase(std::remove(FItems.begin(), FItems.end(), item), FItems.end());
}

// ---------------------------------------------------------------------------------------
// Streams

int64_t TStream::Size() {
    const int64_t position = Seek(0, soFromCurrent);
    const int64_t size = Seek(0, soFromEnd);
    Seek(position, soFromBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EReadError(Msg::ReadError);
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError(Msg::WriteError);
}

std::string TStream::ReadAll() {
    std::string out;
    char chunk[4096];
    for (;;) {
        int32_t n = Read(chunk, sizeof chunk);
        if (n <= 0) break;
        out.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
    if (count <= 0 || FPosition >= static_cast<int64_t>(FData.size())) return 0;
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(FData.size()) - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0 || FPosition < 0) return 0;
    const size_t end = static_cast<size_t>(FPosition) + static_cast<size_t>(count);
    if (FData.size() < end) FData.resize(end, '\0');
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, int origin) {
    switch (origin) {
        case soFromBeginning: FPosition = offset; break;
        case soFromCurrent: FPosition += offset; break;
        case soFromEnd: FPosition = static_cast<int64_t>(FData.size()) + offset; break;
        default: break;
    }
    return FPosition;
}

void TMemoryStream::SetSize(int64_t size) {
    FData.resize(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    if (FPosition > size) FPosition = size;
}

// ---------------------------------------------------------------------------------------
// Files

TFileFaults& FileFaults() {
    static TFileFaults faults;
    return faults;
}

namespace {

// Closes a descriptor on every path out.
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string ReadWholeFile(const std::string& fileName) {
    FdGuard file;
    // Non-blocking open, so that a pipe or device under the name cannot hang the load;
    // only a regular file is read.
    file.fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) throw EFOpenError(Format(Msg::FOpenError, {fileName}));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw EFOpenError(Format(Msg::FOpenError, {fileName}));
    ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
    // Shared with other readers; a writer holding the exclusive lock keeps us out.
    if (::flock(file.fd, LOCK_SH | LOCK_NB) != 0)
        throw EFOpenError(Format(Msg::FOpenError, {fileName}));
    std::string data;
    if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char chunk[1 << 16];
    for (;;) {
        ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EReadError(Msg::ReadError);
        }
        if (n == 0) break;
        data.append(chunk, static_cast<size_t>(n));
    }
    return data;
}

void WriteFileAtomically(const std::string& fileName, std::string_view text) {
    const std::string target = LinkTarget(fileName);
    const std::string createError = Format(Msg::FCreateError, {fileName});
    if (FileFaults().Create && !FileFaults().Create(target)) throw EFCreateError(createError);

    struct stat old {};
    const bool hadOld = ::stat(target.c_str(), &old) == 0;
    if (hadOld && S_ISDIR(old.st_mode)) throw EFCreateError(createError);
    // A file we may not write is not replaced behind its owner's back, though the folder
    // would let us rename over it.
    if (hadOld && ::access(target.c_str(), W_OK) != 0) throw EFCreateError(createError);

    std::string temp = target + ".XXXXXX";
    FdGuard file;
    file.fd = ::mkstemp(temp.data());
    if (file.fd < 0) throw EFCreateError(createError);
    bool committed = false;
    struct TempRemover {
        const std::string& path;
        bool& committed;
        ~TempRemover() {
            if (!committed) ::unlink(path.c_str());
        }
    } remover{temp, committed};

    // mkstemp makes the file private; give it the old file's mode, or the usual one.
    mode_t mode = 0;
    if (hadOld) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(file.fd, mode);

    size_t written = 0;
    while (written < text.size()) {
        if (FileFaults().Write && !FileFaults().Write(written)) throw EWriteError(Msg::WriteError);
        ssize_t n = ::write(file.fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EWriteError(Msg::WriteError);
        }
        written += static_cast<size_t>(n);
    }
    if (FileFaults().Write && !FileFaults().Write(written)) throw EWriteError(Msg::WriteError);
    if (::fsync(file.fd) != 0) throw EWriteError(Msg::WriteError);
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) throw EWriteError(Msg::WriteError);
    if (::rename(temp.c_str(), target.c_str()) != 0) throw EFCreateError(createError);
    committed = true;
    // Make the rename itself durable.
    FdGuard dir;
    dir.fd = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0) ::fsync(dir.fd);
}

// ---------------------------------------------------------------------------------------
// TStringList

const AnsiString& TStringList::Strings(int index) const {
    if (index < 0 || index >= Count()) ListIndexError(index);
    return FLines[static_cast<size_t>(index)];
}

void TStringList::SetText(std::string_view text) {
    FLines.clear();
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    size_t start = 0;
    const size_t n = text.size();
    // The next CR and the next LF at or after `start`, each searched for again only once
    // the lines have passed it.
    size_t nextCr = text.find('\r'), nextLf = text.find('\n');
    while (start < n) {
        if (nextCr < start) nextCr = text.find('\r', start);
        if (nextLf < start) nextLf = text.find('\n', start);
        size_t end = std::min({nextCr, nextLf, n});
        FLines.emplace_back(text.substr(start, end - start));
        if (end < n) end += (text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ? 2 : 1;
        start = end;
    }
}

std::string TStringList::Text() const {
    size_t total = 0;
    for (const auto& line : FLines) total += line.size() + 2;
    std::string out;
    out.reserve(total);
    for (const auto& line : FLines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

void TStringList::LoadFromFile(const std::string& fileName) { SetText(ReadWholeFile(fileName)); }

void TStringList::SaveToFile(const std::string& fileName) const {
    WriteFileAtomically(fileName, Text());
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
    if (dynamic_cast<const EAbort*>(&error)) return;
    if (ExceptionHook())
        ExceptionHook()(error);
    else
        std::cerr << error.what() << std::endl;
}
