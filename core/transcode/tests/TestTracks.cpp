#include "core/transcode/tests/TestTracks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/foundation/tests/runcommand.h"
#include "core/transcode/FrameGrid.h"
#include "core/transcode/Libav.h"
#include "core/transcode/SourceCodec.h"

namespace transcodetest {

using transcode::AacFrame;
using transcode::OutputFormat;

std::string fixture(const std::string& name) {
    const char* binary = std::getenv("ZOV_BINARY_DIR");
    return std::string(binary ? binary : ".") + "/fixtures/" + name;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Track loadSyncFrames(const std::string& path, codec::Codec codec, uint32_t rate, uint32_t channels,
                     uint32_t timeScale) {
    Track track;
    track.format.codec = codec;
    track.format.sampleRate = rate;
    track.format.channels = channels;
    track.format.timeScale = timeScale == 0 ? rate : timeScale;
    const Bytes bytes = readFile(path);
    int64_t samples = 0;
    for (size_t at = 0; at < bytes.size();) {
        const size_t size = transcode::syncFrameSize(&bytes[at], bytes.size() - at);
        if (size == 0 || at + size > bytes.size()) {
            break;
        }
        const bool dependent = (bytes[at + 5] >> 3) > 10 && (bytes[at + 2] >> 6) == 1;
        if (dependent && !track.packets.empty()) {
            track.packets.back().insert(track.packets.back().end(), &bytes[at], &bytes[at] + size);
        } else {
            track.packets.emplace_back(&bytes[at], &bytes[at] + size);
            track.times.push_back(samples * track.format.timeScale / rate);
            samples += transcode::syncFrameSamples(&bytes[at]);
        }
        at += size;
    }
    return track;
}

Track loadPcm(const std::string& path, uint32_t rate, uint32_t channels, uint32_t bits,
              size_t packetFrames) {
    Track track;
    track.format.codec = codec::Codec::PCM;
    track.format.sampleRate = rate;
    track.format.channels = channels;
    track.format.bitsPerSample = bits;
    track.format.signedSamples = true;
    track.format.timeScale = rate;
    const Bytes bytes = readFile(path);
    const size_t frameBytes = channels * bits / 8;
    for (size_t at = 0; at < bytes.size(); at += packetFrames * frameBytes) {
        const size_t size = std::min(packetFrames * frameBytes, bytes.size() - at);
        track.packets.emplace_back(&bytes[at], &bytes[at] + size);
        track.times.push_back(static_cast<int64_t>(at / frameBytes));
    }
    return track;
}

Track loadAlac(const std::string& path) {
    Track track;
    track.format.codec = codec::Codec::ALAC;
    const Bytes file = readFile(path);
    const zovtest::CommandResult stream = zovtest::runCommand(
        "ffprobe -v error -select_streams a:0 -show_streams -show_data '" + path + "'");
    std::istringstream lines(stream.output);
    bool inExtradata = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("sample_rate=", 0) == 0) {
            track.format.sampleRate = static_cast<uint32_t>(std::stoul(line.substr(12)));
        } else if (line.rfind("channels=", 0) == 0) {
            track.format.channels = static_cast<uint32_t>(std::stoul(line.substr(9)));
        } else if (line.rfind("time_base=1/", 0) == 0) {
            track.format.timeScale = static_cast<uint32_t>(std::stoul(line.substr(12)));
        } else if (line == "extradata=") {
            inExtradata = true;
        } else if (inExtradata && line.size() > 10 && line[8] == ':') {
            // "00000000: 0000 0024 616c 6163 ...  ...$alac": hex words, then the text.
            std::istringstream words(line.substr(10, line.find("  ", 10) - 10));
            for (std::string word; words >> word;) {
                for (size_t i = 0; i + 1 < word.size(); i += 2) {
                    track.format.extradata.push_back(
                        static_cast<uint8_t>(std::stoul(word.substr(i, 2), nullptr, 16)));
                }
            }
        } else {
            inExtradata = false;
        }
    }
    const zovtest::CommandResult packets = zovtest::runCommand(
        "ffprobe -v error -select_streams a:0 -show_entries packet=pts,pos,size -of compact=p=0 "
        "'" +
        path + "'");
    std::istringstream rows(packets.output);
    for (std::string row; std::getline(rows, row);) {
        int64_t pts = 0;
        size_t pos = 0, size = 0;
        std::istringstream fields(row);
        for (std::string field; std::getline(fields, field, '|');) {
            const size_t equals = field.find('=');
            const std::string key = field.substr(0, equals), value = field.substr(equals + 1);
            if (key == "pts") {
                pts = std::stoll(value);
            } else if (key == "pos") {
                pos = std::stoull(value);
            } else if (key == "size") {
                size = std::stoull(value);
            }
        }
        if (pos + size <= file.size()) {
            track.packets.emplace_back(&file[pos], &file[pos] + size);
            track.times.push_back(pts);
        }
    }
    return track;
}

size_t TrackSource::firstAtOrAfter(int64_t time) const {
    return static_cast<size_t>(std::lower_bound(mTrack.times.begin(), mTrack.times.end(), time) -
                               mTrack.times.begin());
}

bool TrackSource::read(size_t i, std::vector<uint8_t>& bytes) {
    ++reads;
    if (i == failAt || i >= mTrack.packets.size()) {
        return false;
    }
    bytes = mTrack.packets[i];
    if (i == corruptAt) {
        for (size_t at = 4; at < bytes.size(); ++at) {
            bytes[at] = static_cast<uint8_t>(~bytes[at]);
        }
    }
    return true;
}

namespace {

// Decodes packets with decoder into planes, appending; false when a packet fails.
bool decodeInto(AVCodecContext& decoder, const std::vector<const Bytes*>& packets, Planes& planes) {
    transcode::PacketPtr packet(av_packet_alloc());
    transcode::FramePtr frame(av_frame_alloc());
    const auto drain = [&]() {
        while (avcodec_receive_frame(&decoder, frame.get()) == 0) {
            const int channels = frame->ch_layout.nb_channels;
            planes.resize(static_cast<size_t>(channels));
            for (int channel = 0; channel < channels; ++channel) {
                const float* samples = reinterpret_cast<const float*>(
                    frame->extended_data[frame->format == AV_SAMPLE_FMT_FLTP ? channel : 0]);
                for (int i = 0; i < frame->nb_samples; ++i) {
                    planes[size_t(channel)].push_back(frame->format == AV_SAMPLE_FMT_FLTP
                                                          ? samples[i]
                                                          : samples[i * channels + channel]);
                }
            }
        }
    };
    for (const Bytes* bytes : packets) {
        if (av_new_packet(packet.get(), static_cast<int>(bytes->size())) < 0) {
            return false;
        }
        std::copy(bytes->begin(), bytes->end(), packet->data);
        const int result = avcodec_send_packet(&decoder, packet.get());
        av_packet_unref(packet.get());
        if (result < 0) {
            return false;
        }
        drain();
    }
    avcodec_send_packet(&decoder, nullptr);
    drain();
    return true;
}

// A float decoder of codec: its output converted to float by the decoder itself where it can
// (request_sample_fmt), else by this helper for the integer formats of PCM and ALAC.
transcode::CodecContextPtr openDecoder(AVCodecID id, const Bytes& extradata, int rate,
                                       int channels) {
    const AVCodec* codec = avcodec_find_decoder(id);
    transcode::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    decoder->request_sample_fmt = AV_SAMPLE_FMT_FLTP;
    decoder->sample_rate = rate;
    av_channel_layout_default(&decoder->ch_layout, channels);
    decoder->flags |= AV_CODEC_FLAG_BITEXACT;
    decoder->thread_count = 1;
    if (!extradata.empty()) {
        decoder->extradata =
            static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(extradata.begin(), extradata.end(), decoder->extradata);
        decoder->extradata_size = static_cast<int>(extradata.size());
    }
    // AC-3's noise, as the conversion decodes it: seeded in each frame.
    AVDictionary* options = nullptr;
    if (id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3) {
        av_dict_set(&options, "cons_noisegen", "1", 0);
    }
    const int opened = avcodec_open2(decoder.get(), codec, &options);
    av_dict_free(&options);
    if (opened < 0) {
        return nullptr;
    }
    return decoder;
}

}  // namespace

Planes decodeAac(const OutputFormat& output, const std::vector<AacFrame>& frames) {
    transcode::CodecContextPtr decoder =
        openDecoder(AV_CODEC_ID_AAC, output.audioSpecificConfig,
                    static_cast<int>(output.sampleRate), static_cast<int>(output.channels));
    std::vector<const Bytes*> packets;
    for (const AacFrame& frame : frames) {
        packets.push_back(&frame.data);
    }
    Planes planes;
    if (decoder == nullptr || !decodeInto(*decoder, packets, planes)) {
        return {};
    }
    for (std::vector<float>& plane : planes) {
        plane.erase(plane.begin(),
                    plane.begin() + std::min<ptrdiff_t>(transcode::kAacFrameSamples,
                                                        static_cast<ptrdiff_t>(plane.size())));
    }
    return planes;
}

Planes decodeSource(const Track& track) {
    const transcode::SourceFormat& format = track.format;
    std::vector<const Bytes*> packets;
    for (const Bytes& packet : track.packets) {
        packets.push_back(&packet);
    }
    Planes planes;
    if (format.codec == codec::Codec::PCM) {
        // Little-endian signed integers of bitsPerSample, interleaved.
        const size_t bytes = format.bitsPerSample / 8, channels = format.channels;
        planes.resize(channels);
        const double scale = std::ldexp(1.0, -int(format.bitsPerSample - 1));
        for (const Bytes* packet : packets) {
            for (size_t at = 0; at + bytes * channels <= packet->size(); at += bytes * channels) {
                for (size_t channel = 0; channel < channels; ++channel) {
                    int64_t value = 0;
                    for (size_t b = 0; b < bytes; ++b) {
                        value |= int64_t((*packet)[at + channel * bytes + b]) << (8 * b);
                    }
                    value -= (value >> (format.bitsPerSample - 1)) << format.bitsPerSample;
                    planes[channel].push_back(static_cast<float>(double(value) * scale));
                }
            }
        }
        return planes;
    }
    const AVCodecID id = format.codec == codec::Codec::AC3    ? AV_CODEC_ID_AC3
                         : format.codec == codec::Codec::EAC3 ? AV_CODEC_ID_EAC3
                                                              : AV_CODEC_ID_ALAC;
    Bytes extradata;
    if (id == AV_CODEC_ID_ALAC) {
        extradata = format.extradata;
    }
    transcode::CodecContextPtr decoder = openDecoder(
        id, extradata, static_cast<int>(format.sampleRate), static_cast<int>(format.channels));
    if (decoder == nullptr) {
        return {};
    }
    if (id != AV_CODEC_ID_ALAC) {
        if (!decodeInto(*decoder, packets, planes)) {
            return {};
        }
        return planes;
    }
    // ALAC decodes to integers: convert them here.
    transcode::PacketPtr packet(av_packet_alloc());
    transcode::FramePtr frame(av_frame_alloc());
    for (const Bytes* bytes : packets) {
        av_new_packet(packet.get(), static_cast<int>(bytes->size()));
        std::copy(bytes->begin(), bytes->end(), packet->data);
        const int result = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (result < 0) {
            return {};
        }
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            const int channels = frame->ch_layout.nb_channels;
            planes.resize(size_t(channels));
            for (int channel = 0; channel < channels; ++channel) {
                for (int i = 0; i < frame->nb_samples; ++i) {
                    const double value =
                        frame->format == AV_SAMPLE_FMT_S16P
                            ? reinterpret_cast<const int16_t*>(frame->extended_data[channel])[i] /
                                  32768.0
                            : reinterpret_cast<const int32_t*>(frame->extended_data[channel])[i] /
                                  2147483648.0;
                    planes[size_t(channel)].push_back(static_cast<float>(value));
                }
            }
        }
    }
    return planes;
}

double errorDb(const Planes& test, const Planes& reference, int64_t from, int64_t to) {
    double error = 0, energy = 0;
    for (size_t channel = 0; channel < std::min(test.size(), reference.size()); ++channel) {
        const int64_t end = std::min<int64_t>(
            to, int64_t(std::min(test[channel].size(), reference[channel].size())));
        for (int64_t i = std::max<int64_t>(0, from); i < end; ++i) {
            const double difference =
                double(test[channel][size_t(i)]) - reference[channel][size_t(i)];
            error += difference * difference;
            energy += double(reference[channel][size_t(i)]) * reference[channel][size_t(i)];
        }
    }
    if (error == 0) {
        return -200;
    }
    return 10 * std::log10(error / std::max(energy, 1e-30));
}

double strongestOf(const std::vector<float>& plane, double rate,
                   const std::vector<double>& candidates) {
    double best = 0, bestPower = -1;
    for (double frequency : candidates) {
        const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
        double previous = 0, beforePrevious = 0;
        for (float sample : plane) {
            const double value = sample + coefficient * previous - beforePrevious;
            beforePrevious = previous;
            previous = value;
        }
        const double power = previous * previous + beforePrevious * beforePrevious -
                             coefficient * previous * beforePrevious;
        if (power > bestPower) {
            bestPower = power;
            best = frequency;
        }
    }
    return best;
}

Bytes adts(const OutputFormat& output, const std::vector<AacFrame>& frames) {
    // The sampling frequency index and channel configuration, from the AudioSpecificConfig.
    const uint32_t index =
        (output.audioSpecificConfig[0] & 7) << 1 | output.audioSpecificConfig[1] >> 7;
    const uint32_t channels = (output.audioSpecificConfig[1] >> 3) & 15;
    Bytes stream;
    for (const AacFrame& frame : frames) {
        // syncword 12, ID 1 (0: MPEG-4), layer 2, protection_absent 1, profile 2 (1: LC),
        // sampling_frequency_index 4, private 1, channel_configuration 3, original 1, home 1,
        // copyright id bit 1, copyright id start 1, frame_length 13, buffer fullness 11 (0x7FF:
        // variable), raw data blocks 2 (0: one).
        const size_t length = frame.data.size() + 7;
        stream.push_back(0xFF);
        stream.push_back(0xF1);
        stream.push_back(static_cast<uint8_t>(1 << 6 | index << 2 | channels >> 2));
        stream.push_back(static_cast<uint8_t>((channels & 3) << 6 | length >> 11));
        stream.push_back(static_cast<uint8_t>(length >> 3));
        stream.push_back(static_cast<uint8_t>((length & 7) << 5 | 0x1F));
        stream.push_back(0xFC);
        stream.insert(stream.end(), frame.data.begin(), frame.data.end());
    }
    return stream;
}

}  // namespace transcodetest
