"""The project's own MPEG audio byte generator: frame headers, silent frames, ID3v2 tags, Xing and VBRI
headers, sine PCM. Used by the test media fixture, the fuzz seed corpus and the bundled sample; it needs
nothing beyond Python's standard library.

A "silent" Layer III frame has all-zero side information and main data: every granule codes zero
spectral values, which any decoder turns into silence. Layer I and II frames with all-zero bit
allocations are silent in the same way.
"""
import math
import struct

SAMPLE_RATES = {3: (44100, 48000, 32000), 2: (22050, 24000, 16000), 0: (11025, 12000, 8000)}
BITRATES = {  # kbit/s by (version is MPEG-1, layer code), index 1..14
    (True, 3): (32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448),
    (True, 2): (32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384),
    (True, 1): (32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320),
    (False, 3): (32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256),
    (False, 2): (8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160),
    (False, 1): (8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160),
}
VERSION_NAMES = {3: 'MPEG-1', 2: 'MPEG-2', 0: 'MPEG-2.5'}
LAYER_NUMBERS = {3: 1, 2: 2, 1: 3}


def fields(word):
    return {
        'version': (word >> 19) & 3, 'layer': (word >> 17) & 3, 'bitrate_index': (word >> 12) & 15,
        'rate_index': (word >> 10) & 3, 'padding': (word >> 9) & 1, 'mode': (word >> 6) & 3,
    }


def is_valid(word):
    f = fields(word)
    return ((word & 0xFFE00000) == 0xFFE00000 and f['version'] != 1 and f['layer'] != 0
            and f['rate_index'] != 3 and f['bitrate_index'] not in (0, 15))


def decode(word):
    """What the frame header says, by the standard's tables; None for an invalid word."""
    if not is_valid(word):
        return None
    f = fields(word)
    mpeg1 = f['version'] == 3
    bitrate = BITRATES[(mpeg1, f['layer'])][f['bitrate_index'] - 1] * 1000
    rate = SAMPLE_RATES[f['version']][f['rate_index']]
    samples = 384 if f['layer'] == 3 else 1152 if (f['layer'] == 2 or mpeg1) else 576
    if f['layer'] == 3:
        padding = 4 * f['padding']
        length = 4 * (12 * bitrate // rate) + padding
    else:
        padding = f['padding']
        length = (samples // 8) * bitrate // rate + padding
    return {
        'version': VERSION_NAMES[f['version']], 'version_code': f['version'], 'layer': LAYER_NUMBERS[f['layer']],
        'layer_code': f['layer'], 'bitrate': bitrate, 'sample_rate': rate,
        'channels': 1 if f['mode'] == 3 else 2, 'channel_mode': f['mode'], 'samples_per_frame': samples,
        'frame_length': length, 'padding': padding,
    }


def header_word(version=3, layer=1, bitrate_kbps=128, rate=44100, padding=0, mode=1, protection=1, low=0x24):
    """`low`: mode extension, copyright, original and emphasis bits (0x24: the usual joint-stereo frame)."""
    mpeg1 = version == 3
    index = BITRATES[(mpeg1, layer)].index(bitrate_kbps) + 1
    rate_index = SAMPLE_RATES[version].index(rate)
    return (0xFFE00000 | version << 19 | layer << 17 | protection << 16 | index << 12 | rate_index << 10
            | padding << 9 | mode << 6 | (low & 0x3F))


def word_bytes(word):
    return struct.pack('>I', word)


def silent_frame(word):
    info = decode(word)
    return word_bytes(word) + bytes(info['frame_length'] - 4)


def cbr_frames(count, **kw):
    """`count` silent frames whose padding keeps the bitrate exact, as an encoder would pad them."""
    out = bytearray()
    base = header_word(padding=0, **kw)
    info = decode(base)
    per_frame = info['samples_per_frame'] // 8 * info['bitrate'] if info['layer'] != 1 else 12 * info['bitrate']
    rest = 0
    for _ in range(count):
        rest += per_frame % info['sample_rate']
        padded = rest >= info['sample_rate']
        if padded:
            rest -= info['sample_rate']
        out += silent_frame(base | (0x200 if padded else 0))
    return bytes(out)


def syncsafe(n):
    return bytes(((n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F))


def id3v2_tag(total_size, title='Quorvel', filler=b''):
    """An ID3v2.3 tag of exactly `total_size` bytes (header included): a title frame, an optional private
    frame holding `filler`, then zero padding."""
    body = bytearray()
    text = b'\x00' + title.encode('latin-1')
    body += b'TIT2' + struct.pack('>I', len(text)) + b'\x00\x00' + text
    if filler:
        owner = b'quorvel\x00'
        body += b'PRIV' + struct.pack('>I', len(owner) + len(filler)) + b'\x00\x00' + owner + filler
    if len(body) + 10 > total_size:
        raise ValueError('tag too small for its frames')
    body += bytes(total_size - 10 - len(body))
    return b'ID3\x03\x00\x00' + syncsafe(len(body)) + bytes(body)


def id3_tag_size(data):
    """Tag length as the reader computes it: size bytes taken whole, plus the 10-byte header."""
    if data[:3] != b'ID3' or len(data) < 10:
        return 0
    b6, b7, b8, b9 = data[6:10]
    return ((b6 * 128 + b7) * 128 + b8) * 128 + b9 + 10


def xing_offset(word):
    f = fields(word)
    mono = f['mode'] == 3
    return (21 if mono else 36) if f['version'] == 3 else (13 if mono else 21)


def read_xing(data, at, word):
    """The Xing header of the frame at `at`: (flags, frames, bytes) or None."""
    tag = at + xing_offset(word)
    if data[tag:tag + 4] != b'Xing':
        return None
    flags = struct.unpack('>I', data[tag + 4:tag + 8])[0]
    pos, frames, nbytes = tag + 8, None, None
    if flags & 1:
        frames = struct.unpack('>I', data[pos:pos + 4])[0]
        pos += 4
    if flags & 2:
        nbytes = struct.unpack('>I', data[pos:pos + 4])[0]
    return flags, frames, nbytes


def xing_frame(word, flags, frames=100, nbytes=41700, toc=None, quality=50):
    """A silent first frame (of header `word`) carrying a Xing header with the fields `flags` names
    (1 frames, 2 bytes, 4 the 100-entry table of contents, 8 the quality), in that order."""
    frame = bytearray(silent_frame(word))
    at = xing_offset(word)
    body = b'Xing' + struct.pack('>I', flags)
    if flags & 1:
        body += struct.pack('>I', frames)
    if flags & 2:
        body += struct.pack('>I', nbytes)
    if flags & 4:
        body += bytes(toc if toc is not None else [i * 256 // 100 for i in range(100)])
    if flags & 8:
        body += struct.pack('>I', quality)
    # A header longer than the frame lengthens it: a fuzz seed puts a whole header with its table into a
    # 32 kbit/s Layer I frame of 32 bytes that way.
    frame[at:at + len(body)] = body
    return bytes(frame)


def frame_offsets(data):
    """Offsets of the frames of a stream that starts on a frame and holds nothing else, by their own
    lengths; ValueError where a frame header is not valid."""
    offsets = []
    at = 0
    while at + 4 <= len(data):
        info = decode(struct.unpack('>I', data[at:at + 4])[0])
        if info is None:
            raise ValueError('no frame header at %d' % at)
        offsets.append(at)
        at += info['frame_length']
    return offsets


def vbri_frame(word, frames, entries, entry_frames, scale=1, entry_bytes=2):
    """A silent first frame (of header `word`) carrying a VBRI header with the given table."""
    frame = bytearray(silent_frame(word))
    table = b''.join((e // scale).to_bytes(entry_bytes, 'big') for e in entries)
    head = (b'VBRI' + struct.pack('>HHHIIHHHH', 1, 0, 75, sum(entries), frames, len(entries) - 1, scale,
                                  entry_bytes, entry_frames))
    if 36 + len(head) + len(table) > len(frame):
        raise ValueError('VBRI table does not fit its frame')
    frame[36:36 + len(head)] = head
    frame[62:62 + len(table)] = table
    return bytes(frame)


def find_first_frame(data):
    """A second, plain implementation of the stream start search, used to check generated files:
    (offset, word) or None."""
    tag = id3_tag_size(data)
    if tag > len(data):
        tag = 0
    offset = tag
    while offset < len(data):
        block = data[offset:offset + 8192]
        n = len(block)
        for i in range(0, max(0, n - 3)):
            if block[i] != 0xFF:
                continue
            word = struct.unpack('>I', block[i:i + 4])[0]
            info = decode(word)
            if info is None:
                continue
            j = i + info['frame_length']
            if j + 3 < n and is_valid(struct.unpack('>I', block[j:j + 4])[0]):
                return offset + i, word
        offset += n
    return None


def sine_pcm(seconds, rate, channels, bits=16, freq=440.0, amplitude=0.5):
    """Little-endian PCM of a sine (the same tone on every channel); 8-bit samples are unsigned."""
    out = bytearray()
    for i in range(int(seconds * rate)):
        v = amplitude * math.sin(2 * math.pi * freq * i / rate)
        if bits == 8:
            sample = struct.pack('<B', int(round(128 + 127 * v)))
        elif bits == 16:
            sample = struct.pack('<h', int(round(32767 * v)))
        elif bits == 24:
            sample = int(round(8388607 * v)).to_bytes(3, 'little', signed=True)
        else:
            sample = struct.pack('<i', int(round(2147483647 * v)))
        out += sample * channels
    return bytes(out)


def wav_bytes(pcm, rate, channels, bits=16):
    block = channels * bits // 8
    return (b'RIFF' + struct.pack('<I', 36 + len(pcm)) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 1, channels, rate, rate * block, block, bits) +
            b'data' + struct.pack('<I', len(pcm)) + pcm)
