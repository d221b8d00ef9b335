#pragma once
// IOStream: a byte stream with typed, byte-order-aware reading and writing.
//
// Values of 2, 4 and 8 bytes travel in the stream's byte order; one-byte values, bool (0xFF
// or 0x00), and writeBytes/readBytes (least significant byte first) ignore it. A string is
// its length as a 32-bit unsigned integer followed by its bytes. Every operation reports
// through its result and the read-ok/write-ok flags; nothing throws. A stream belongs to one
// thread at a time.

#include <cstdint>
#include <string>

class IOStream {
public:
    enum ByteOrder { BigEndian = 0, LittleEndian = 1 };

    explicit IOStream(ByteOrder order);
    virtual ~IOStream();

    // Both return the bytes transferred, or -1 when nothing could be.
    virtual long long read(char* buffer, long long length) = 0;
    virtual long long write(const char* buffer, long long length) = 0;
    // Copies up to length bytes from source and returns how many were copied. A source with
    // memory is copied from its position without moving it; any other is read in chunks.
    // A stream copies nothing into itself.
    virtual long long write(IOStream& source, long long length);

    virtual bool seek(long long position) = 0;
    virtual bool seekToBegin() = 0;
    virtual bool seekToEnd() = 0;
    virtual bool skip(long long count) = 0;
    virtual long long pos() = 0;
    virtual long long size() = 0;
    virtual bool atEnd() = 0;
    // size() - pos(), or 0 when either is negative.
    virtual long long remainSize();
    // The stream's memory, or null for streams without one.
    virtual char* data();
    virtual const char* data() const;

    virtual bool isReadOk() const { return mReadOk; }
    virtual bool isWriteOk() const { return mWriteOk; }
    virtual void setReadOk(bool ok) { mReadOk = ok; }
    virtual void setWriteOk(bool ok) { mWriteOk = ok; }

    virtual void setLittleEndian() { mByteOrder = LittleEndian; }
    virtual void setBigEndian() { mByteOrder = BigEndian; }
    virtual bool isLittleEndian() const { return mByteOrder == LittleEndian; }
    virtual bool isBigEndian() const { return mByteOrder == BigEndian; }

    // A failed read (read-ok cleared) may leave some raw bytes in the value, never
    // reordered; a string is replaced only when the whole of it was read.
    virtual IOStream& operator>>(bool& value);
    virtual IOStream& operator>>(signed char& value);
    virtual IOStream& operator>>(unsigned char& value);
    virtual IOStream& operator>>(short& value);
    virtual IOStream& operator>>(unsigned short& value);
    virtual IOStream& operator>>(int& value);
    virtual IOStream& operator>>(unsigned int& value);
    virtual IOStream& operator>>(long long& value);
    virtual IOStream& operator>>(unsigned long long& value);
    virtual IOStream& operator>>(float& value);
    virtual IOStream& operator>>(double& value);
    virtual IOStream& operator>>(std::string& value);

    virtual IOStream& operator<<(bool value);
    virtual IOStream& operator<<(signed char value);
    virtual IOStream& operator<<(unsigned char value);
    virtual IOStream& operator<<(short value);
    virtual IOStream& operator<<(unsigned short value);
    virtual IOStream& operator<<(int value);
    virtual IOStream& operator<<(unsigned int value);
    virtual IOStream& operator<<(long long value);
    virtual IOStream& operator<<(unsigned long long value);
    virtual IOStream& operator<<(float value);
    virtual IOStream& operator<<(double value);
    virtual IOStream& operator<<(const std::string& value);
    // A C string would otherwise be written as a bool; write a std::string instead.
    IOStream& operator<<(const char* value) = delete;

    // The count low bytes of value, least significant first, whatever the byte order.
    // A count beyond the value's width is cut to that width; a count below 1 writes nothing.
    virtual bool writeBytes(unsigned long long value, int count);
    // Reads count bytes (cut as above) and assembles them least significant first; value
    // changes only when all of them were read.
    virtual bool readBytes(unsigned long long& value, int count);
    virtual bool writeBytes(unsigned int value, int count);
    virtual bool readBytes(unsigned int& value, int count);

    // Bits 16..23 as one byte, then the low 16 bits in the stream's order. readInt24 extends
    // bit 23 as the sign, so what writeInt24 wrote of a value in [-2^23, 2^23) reads back.
    virtual bool readUInt24(int& value);
    virtual bool writeUInt24(int value);
    virtual bool readInt24(int& value);
    virtual bool writeInt24(int value);

    // The byte order of this machine's integers.
    static ByteOrder getSysByteOrder();

protected:
    IOStream(const IOStream& other) = default;
    IOStream& operator=(const IOStream& other) = default;

    // How many bytes a read could still give, or -1 when the stream cannot tell; keeps a
    // corrupt string length from allocating more than the stream holds.
    virtual long long readableSize() { return -1; }

private:
    bool swapsBytes() const { return mByteOrder != mSysByteOrder; }
    template <typename T>
    IOStream& readOrdered(T& value);
    template <typename T>
    IOStream& writeOrdered(T value);
    bool readText(std::string& text, uint32_t length);

    ByteOrder mSysByteOrder;
    ByteOrder mByteOrder;
    bool mReadOk = false;
    bool mWriteOk = false;
};
