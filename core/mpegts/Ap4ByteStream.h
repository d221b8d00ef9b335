#pragma once
// Byte streams of the transport-stream layer. Streams are reference counted: the creator
// holds the first reference and every holder calls Release() once; the last Release()
// deletes the stream. Counts are plain integers: a stream belongs to one thread.

#include "core/mpegts/Ap4DataBuffer.h"
#include "core/mpegts/Ap4Results.h"

class AP4_Referenceable {
public:
    virtual ~AP4_Referenceable() = default;
    virtual void AddReference() = 0;
    virtual void Release() = 0;
};

class AP4_ByteStream : public AP4_Referenceable {
public:
    // A partial transfer may move fewer bytes than asked; it reports how many in the last
    // argument, which it sets also on failure.
    [[nodiscard]] virtual AP4_Result ReadPartial(void* buffer, AP4_Size bytes_to_read,
                                                 AP4_Size& bytes_read) = 0;
    [[nodiscard]] virtual AP4_Result WritePartial(const void* buffer, AP4_Size bytes_to_write,
                                                  AP4_Size& bytes_written) = 0;
    [[nodiscard]] virtual AP4_Result Seek(AP4_Position position) = 0;
    [[nodiscard]] virtual AP4_Result Tell(AP4_Position& position) = 0;
    [[nodiscard]] virtual AP4_Result GetSize(AP4_LargeSize& size) = 0;
    // Room for size bytes at the position, for a writer that packs its bytes in place rather
    // than write a copy of them: it fills the room, then calls EndWrite(size), which stores
    // them as Write would. Null when the stream offers no such room (a writer then uses
    // Write); the room is valid until EndWrite or any other call on the stream.
    virtual AP4_UI08* BeginWrite(AP4_Size /*size*/) { return nullptr; }
    virtual void EndWrite(AP4_Size /*size*/) {}
    // Copies size bytes from the current position of this stream to the receiver.
    [[nodiscard]] virtual AP4_Result CopyTo(AP4_ByteStream& receiver, AP4_LargeSize size);
    virtual AP4_Result Flush() { return AP4_SUCCESS; }

    // Whole transfers: loop over the partial ones. A partial call that moves nothing without
    // failing, or reports more than was asked, ends the loop with AP4_ERROR_INTERNAL.
    [[nodiscard]] AP4_Result Read(void* buffer, AP4_Size size);
    [[nodiscard]] AP4_Result Write(const void* buffer, AP4_Size size);

    // Big-endian fields; a failed read sets the output to 0.
    [[nodiscard]] AP4_Result WriteUI08(AP4_UI08 value);
    [[nodiscard]] AP4_Result WriteUI16(AP4_UI16 value);
    [[nodiscard]] AP4_Result WriteUI24(AP4_UI32 value);
    [[nodiscard]] AP4_Result WriteUI32(AP4_UI32 value);
    [[nodiscard]] AP4_Result WriteUI64(AP4_UI64 value);
    [[nodiscard]] AP4_Result WriteDouble(double value);
    // Without the terminator; nothing for null or "".
    [[nodiscard]] AP4_Result WriteString(const char* text);
    [[nodiscard]] AP4_Result ReadUI08(AP4_UI08& value);
    [[nodiscard]] AP4_Result ReadUI16(AP4_UI16& value);
    [[nodiscard]] AP4_Result ReadUI24(AP4_UI32& value);
    [[nodiscard]] AP4_Result ReadUI32(AP4_UI32& value);
    [[nodiscard]] AP4_Result ReadUI64(AP4_UI64& value);
    [[nodiscard]] AP4_Result ReadDouble(double& value);

private:
    [[nodiscard]] AP4_Result WriteBigEndian(AP4_UI64 value, unsigned byte_count);
    template <typename T>
    [[nodiscard]] AP4_Result ReadBigEndian(T& value, unsigned byte_count);
};

// A stream over one growable in-memory buffer, capped at 64 MiB. A write either goes in
// whole or is refused whole, so what a writer has put in stays intact after a refusal.
// GetData() stays valid until the next write or the last Release().
class AP4_MemoryByteStream : public AP4_ByteStream {
public:
    static constexpr AP4_LargeSize MaxSize = 64 * 1024 * 1024;

    // The new stream holds size zero bytes, position 0, one reference.
    explicit AP4_MemoryByteStream(AP4_Size size = 0);
    AP4_MemoryByteStream(const AP4_MemoryByteStream&) = delete;
    AP4_MemoryByteStream& operator=(const AP4_MemoryByteStream&) = delete;

    void AddReference() override;
    void Release() override;

    AP4_Result ReadPartial(void* buffer, AP4_Size bytes_to_read, AP4_Size& bytes_read) override;
    AP4_Result WritePartial(const void* buffer, AP4_Size bytes_to_write,
                            AP4_Size& bytes_written) override;
    AP4_Result Seek(AP4_Position position) override;
    AP4_Result Tell(AP4_Position& position) override;
    AP4_Result GetSize(AP4_LargeSize& size) override;

    const AP4_Byte* GetData() const { return m_Buffer->GetData(); }
    AP4_Size GetDataSize() const { return m_Buffer->GetDataSize(); }
    // The buffer's capacity, which grows ahead of the data.
    AP4_Size GetBufferSize() const { return m_Buffer->GetBufferSize(); }
    // Makes room for capacity bytes in one allocation, so that a writer that knows about
    // how much it will write does not copy the stream through every growth step. Capped at
    // MaxSize; the data and the position do not change.
    AP4_Result Reserve(AP4_Size capacity);
    // Room within MaxSize, at the position; null when the bytes would pass MaxSize or the
    // storage cannot grow.
    AP4_UI08* BeginWrite(AP4_Size size) override;
    void EndWrite(AP4_Size size) override;
protected:
    ~AP4_MemoryByteStream() override;

private:
    AP4_DataBuffer* m_Buffer;  // owned
    AP4_Position m_Position;
    AP4_UI32 m_ReferenceCount;
};
