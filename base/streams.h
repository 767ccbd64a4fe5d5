// Byte streams: the abstract stream and the in-memory one.
#pragma once

#include <cstdint>
#include <string>

#include "base/classes.h"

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
