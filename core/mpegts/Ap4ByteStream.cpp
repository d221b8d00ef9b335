#include "core/mpegts/Ap4ByteStream.h"

#include <cstring>

AP4_Result AP4_ByteStream::Read(void* buffer, AP4_Size size) {
    auto* out = static_cast<AP4_Byte*>(buffer);
    while (size > 0) {
        AP4_Size bytes_read = 0;
        AP4_Result result = ReadPartial(out, size, bytes_read);
        if (AP4_FAILED(result)) {
            return result;
        }
        if (bytes_read == 0 || bytes_read > size) {
            return AP4_ERROR_INTERNAL;
        }
        out += bytes_read;
        size -= bytes_read;
    }
    return AP4_SUCCESS;
}

AP4_Result AP4_ByteStream::Write(const void* buffer, AP4_Size size) {
    const auto* in = static_cast<const AP4_Byte*>(buffer);
    while (size > 0) {
        AP4_Size bytes_written = 0;
        AP4_Result result = WritePartial(in, size, bytes_written);
        if (AP4_FAILED(result)) {
            return result;
        }
        if (bytes_written == 0 || bytes_written > size) {
            return AP4_ERROR_INTERNAL;
        }
        in += bytes_written;
        size -= bytes_written;
    }
    return AP4_SUCCESS;
}

AP4_Result AP4_ByteStream::CopyTo(AP4_ByteStream& receiver, AP4_LargeSize size) {
    AP4_Byte chunk[4096];
    while (size > 0) {
        AP4_Size piece = size < sizeof(chunk) ? static_cast<AP4_Size>(size) : sizeof(chunk);
        AP4_Size bytes_read = 0;
        AP4_Result result = ReadPartial(chunk, piece, bytes_read);
        if (AP4_FAILED(result)) {
            return result;
        }
        if (bytes_read == 0 || bytes_read > piece) {
            return AP4_ERROR_INTERNAL;
        }
        result = receiver.Write(chunk, bytes_read);
        if (AP4_FAILED(result)) {
            return result;
        }
        size -= bytes_read;
    }
    return AP4_SUCCESS;
}

AP4_Result AP4_ByteStream::WriteBigEndian(AP4_UI64 value, unsigned byte_count) {
    AP4_Byte bytes[8];
    for (unsigned i = 0; i < byte_count; ++i) {
        bytes[i] = static_cast<AP4_Byte>(value >> (8 * (byte_count - 1 - i)));
    }
    return Write(bytes, byte_count);
}

template <typename T>
AP4_Result AP4_ByteStream::ReadBigEndian(T& value, unsigned byte_count) {
    AP4_Byte bytes[8];
    value = 0;
    AP4_Result result = Read(bytes, byte_count);
    if (AP4_FAILED(result)) {
        return result;
    }
    AP4_UI64 wide = 0;
    for (unsigned i = 0; i < byte_count; ++i) {
        wide = (wide << 8) | bytes[i];
    }
    value = static_cast<T>(wide);
    return AP4_SUCCESS;
}

AP4_Result AP4_ByteStream::WriteUI08(AP4_UI08 value) {
    return Write(&value, 1);
}
AP4_Result AP4_ByteStream::WriteUI16(AP4_UI16 value) {
    return WriteBigEndian(value, 2);
}
AP4_Result AP4_ByteStream::WriteUI24(AP4_UI32 value) {
    return WriteBigEndian(value, 3);
}
AP4_Result AP4_ByteStream::WriteUI32(AP4_UI32 value) {
    return WriteBigEndian(value, 4);
}
AP4_Result AP4_ByteStream::WriteUI64(AP4_UI64 value) {
    return WriteBigEndian(value, 8);
}

AP4_Result AP4_ByteStream::WriteDouble(double value) {
    AP4_UI64 bits = 0;
    static_assert(sizeof(bits) == sizeof(value), "IEEE-754 double");
    std::memcpy(&bits, &value, sizeof(bits));
    return WriteBigEndian(bits, 8);
}

AP4_Result AP4_ByteStream::WriteString(const char* text) {
    if (text == nullptr) {
        return AP4_SUCCESS;
    }
    return Write(text, static_cast<AP4_Size>(std::strlen(text)));
}

AP4_Result AP4_ByteStream::ReadUI08(AP4_UI08& value) {
    return ReadBigEndian(value, 1);
}

AP4_Result AP4_ByteStream::ReadUI16(AP4_UI16& value) {
    return ReadBigEndian(value, 2);
}

AP4_Result AP4_ByteStream::ReadUI24(AP4_UI32& value) {
    return ReadBigEndian(value, 3);
}

AP4_Result AP4_ByteStream::ReadUI32(AP4_UI32& value) {
    return ReadBigEndian(value, 4);
}

AP4_Result AP4_ByteStream::ReadUI64(AP4_UI64& value) {
    return ReadBigEndian(value, 8);
}

AP4_Result AP4_ByteStream::ReadDouble(double& value) {
    AP4_UI64 bits = 0;
    AP4_Result result = ReadBigEndian(bits, 8);
    std::memcpy(&value, &bits, sizeof(value));
    return result;
}

AP4_MemoryByteStream::AP4_MemoryByteStream(AP4_Size size)
    : m_Buffer(new AP4_DataBuffer(size)), m_Position(0), m_ReferenceCount(1) {
    if (size != 0) {
        std::memset(m_Buffer->UseData(), 0, size);
    }
    // Cannot fail: the capacity is already size.
    (void)m_Buffer->SetDataSize(size);
}

AP4_MemoryByteStream::~AP4_MemoryByteStream() {
    delete m_Buffer;
}

void AP4_MemoryByteStream::AddReference() {
    ++m_ReferenceCount;
}

void AP4_MemoryByteStream::Release() {
    if (--m_ReferenceCount == 0) {
        delete this;
    }
}

AP4_Result AP4_MemoryByteStream::ReadPartial(void* buffer, AP4_Size bytes_to_read,
                                             AP4_Size& bytes_read) {
    bytes_read = 0;
    if (bytes_to_read == 0) {
        return AP4_SUCCESS;
    }
    AP4_LargeSize available = m_Buffer->GetDataSize() - m_Position;
    if (available == 0) {
        return AP4_ERROR_EOS;
    }
    AP4_Size count = available < bytes_to_read ? static_cast<AP4_Size>(available) : bytes_to_read;
    std::memcpy(buffer, m_Buffer->GetData() + m_Position, count);
    m_Position += count;
    bytes_read = count;
    return AP4_SUCCESS;
}

AP4_Result AP4_MemoryByteStream::WritePartial(const void* buffer, AP4_Size bytes_to_write,
                                              AP4_Size& bytes_written) {
    bytes_written = 0;
    if (bytes_to_write == 0) {
        return AP4_SUCCESS;
    }
    AP4_LargeSize end = m_Position + bytes_to_write;
    if (end > MaxSize) {
        return AP4_ERROR_OUT_OF_RANGE;
    }
    AP4_Size new_end = static_cast<AP4_Size>(end);
    AP4_Result result = m_Buffer->Reserve(new_end);
    if (AP4_FAILED(result)) {
        return result;
    }
    if (m_Buffer->GetDataSize() < new_end) {
        result = m_Buffer->SetDataSize(new_end);
        if (AP4_FAILED(result)) {
            return result;
        }
    }
    std::memcpy(m_Buffer->UseData() + m_Position, buffer, bytes_to_write);
    m_Position = end;
    bytes_written = bytes_to_write;
    return AP4_SUCCESS;
}

AP4_UI08* AP4_MemoryByteStream::BeginWrite(AP4_Size size) {
    const AP4_LargeSize end = m_Position + size;
    if (end > MaxSize || AP4_FAILED(m_Buffer->Reserve(static_cast<AP4_Size>(end)))) {
        return nullptr;
    }
    return m_Buffer->UseData() + m_Position;
}

void AP4_MemoryByteStream::EndWrite(AP4_Size size) {
    // BeginWrite reserved the room: the data size grows within the capacity.
    const auto end = static_cast<AP4_Size>(m_Position + size);
    if (m_Buffer->GetDataSize() < end) {
        (void)m_Buffer->SetDataSize(end);
    }
    m_Position = end;
}

AP4_Result AP4_MemoryByteStream::Reserve(AP4_Size capacity) {
    return m_Buffer->Reserve(capacity < MaxSize ? capacity : static_cast<AP4_Size>(MaxSize));
}

AP4_Result AP4_MemoryByteStream::Seek(AP4_Position position) {
    if (position > m_Buffer->GetDataSize()) {
        return AP4_FAILURE;
    }
    m_Position = position;
    return AP4_SUCCESS;
}

AP4_Result AP4_MemoryByteStream::Tell(AP4_Position& position) {
    position = m_Position;
    return AP4_SUCCESS;
}

AP4_Result AP4_MemoryByteStream::GetSize(AP4_LargeSize& size) {
    size = m_Buffer->GetDataSize();
    return AP4_SUCCESS;
}
