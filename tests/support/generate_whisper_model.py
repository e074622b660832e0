#!/usr/bin/env python3
"""Writes a Whisper model in whisper.cpp's ggml file form, with random weights.

The layout is the one whisper.cpp's loader reads: magic, hyper-parameters, mel filters,
vocabulary, then every tensor (dimension count, name length, type, extents, name, data). The
weights are random, so the text it produces is nonsense, but every step of a transcription runs
on real numbers: tests load and run it, and the benchmarks time real work with it.

  generate_whisper_model.py OUTPUT [--size tiny-test|base] [--seed N] [--quiet-decoder]

"tiny-test" is a few megabytes (one layer each side, width 64) for the tests; "base" has the
shapes of the public base model (about 145 MB) for the benchmarks. Random weights make the
decoder wander through every fallback of whisper.cpp's decoding; with --quiet-decoder it ends
each 30-second window after a token or two (its output is the end-of-text token's embedding),
so that timings are about the audio encoder and the pipeline around it, as with short real
dictations. Standard library only.
"""
import argparse
import random
import struct
import sys

GGML_FILE_MAGIC = 0x67676D6C  # "ggml"
F32, F16 = 0, 1

SIZES = {
    # n_audio_state, n_audio_head, n_audio_layer, n_text_layer
    "tiny-test": (64, 1, 1, 1),
    "base": (512, 8, 6, 6),
}
N_VOCAB = 51865  # multilingual
N_WRITTEN_TOKENS = 50257  # the text tokens; the loader adds the special ones itself
SPACE_TOKEN = 220
EOT_TOKEN = 50257  # in a multilingual vocabulary
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
N_MELS = 80
N_FFT = 201


class Writer:
    def __init__(self, out, rng):
        self.out = out
        self.rng = rng

    def i32(self, *values):
        self.out.write(struct.pack("<%di" % len(values), *values))

    def random_f16(self, count):
        # Random bit patterns masked to half floats of magnitude 2^-7 .. 2^-3 with either sign:
        # exponent field 8..11, any mantissa. Done on one big integer for speed.
        raw = int.from_bytes(self.rng.randbytes(2 * count), "little")
        raw &= int.from_bytes(b"\xff\x8f" * count, "little")
        raw |= int.from_bytes(b"\x00\x20" * count, "little")
        return raw.to_bytes(2 * count, "little")

    def random_f32(self, count, scale=0.05):
        return struct.pack("<%df" % count, *(self.rng.uniform(-scale, scale) for _ in range(count)))

    def tensor(self, name, ttype, extents, data):
        encoded = name.encode()
        self.i32(len(extents), len(encoded), ttype)
        self.i32(*extents)
        self.out.write(encoded)
        self.out.write(data)

    def weight(self, name, extents):
        count = 1
        for extent in extents:
            count *= extent
        self.tensor(name, F16, extents, self.random_f16(count))

    def vector(self, name, extents, ones=False):
        count = 1
        for extent in extents:
            count *= extent
        data = struct.pack("<%df" % count, *([1.0] * count)) if ones else self.random_f32(count)
        self.tensor(name, F32, extents, data)


def attention(w, prefix, s):
    w.weight(prefix + ".query.weight", [s, s])
    w.vector(prefix + ".query.bias", [s])
    w.weight(prefix + ".key.weight", [s, s])
    w.weight(prefix + ".value.weight", [s, s])
    w.vector(prefix + ".value.bias", [s])
    w.weight(prefix + ".out.weight", [s, s])
    w.vector(prefix + ".out.bias", [s])


def block_common(w, prefix, s):
    w.vector(prefix + ".mlp_ln.weight", [s], ones=True)
    w.vector(prefix + ".mlp_ln.bias", [s])
    w.weight(prefix + ".mlp.0.weight", [s, 4 * s])
    w.vector(prefix + ".mlp.0.bias", [4 * s])
    w.weight(prefix + ".mlp.2.weight", [4 * s, s])
    w.vector(prefix + ".mlp.2.bias", [s])
    w.vector(prefix + ".attn_ln.weight", [s], ones=True)
    w.vector(prefix + ".attn_ln.bias", [s])
    attention(w, prefix + ".attn", s)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--size", choices=sorted(SIZES), default="tiny-test")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--quiet-decoder", action="store_true")
    args = parser.parse_args()
    s, heads, audio_layers, text_layers = SIZES[args.size]
    rng = random.Random(args.seed)

    with open(args.output, "wb") as out:
        w = Writer(out, rng)
        out.write(struct.pack("<I", GGML_FILE_MAGIC))
        w.i32(N_VOCAB, N_AUDIO_CTX, s, heads, audio_layers, N_TEXT_CTX, s, heads, text_layers,
              N_MELS, F16)
        # Mel filter bank: small non-negative weights.
        w.i32(N_MELS, N_FFT)
        out.write(struct.pack("<%df" % (N_MELS * N_FFT),
                              *(rng.uniform(0.0, 0.02) for _ in range(N_MELS * N_FFT))))
        w.i32(N_WRITTEN_TOKENS)
        for i in range(N_WRITTEN_TOKENS):
            # The decoder looks up the single space by text, at its place in the real vocabulary.
            token = b" " if i == SPACE_TOKEN else (" w%d" % i).encode()
            w.i32(len(token))
            out.write(token)

        w.vector("encoder.positional_embedding", [s, N_AUDIO_CTX])
        w.weight("encoder.conv1.weight", [3, N_MELS, s])
        w.vector("encoder.conv1.bias", [1, s])
        w.weight("encoder.conv2.weight", [3, s, s])
        w.vector("encoder.conv2.bias", [1, s])
        w.vector("encoder.ln_post.weight", [s], ones=True)
        w.vector("encoder.ln_post.bias", [s])
        for i in range(audio_layers):
            block_common(w, "encoder.blocks.%d" % i, s)

        w.vector("decoder.positional_embedding", [s, N_TEXT_CTX])
        if args.quiet_decoder:
            # The final layer norm outputs its bias whatever came in; the end-of-text row of the
            # (tied) token embedding points the same way, so its logit wins by far.
            direction = [rng.uniform(-0.05, 0.05) for _ in range(s)]
            embedding = bytearray(w.random_f16(s * N_VOCAB))
            embedding[2 * s * EOT_TOKEN:2 * s * (EOT_TOKEN + 1)] = struct.pack(
                "<%de" % s, *(40.0 * v for v in direction))
            w.tensor("decoder.token_embedding.weight", F16, [s, N_VOCAB], bytes(embedding))
            w.tensor("decoder.ln.weight", F32, [s], struct.pack("<%df" % s, *([0.0] * s)))
            w.tensor("decoder.ln.bias", F32, [s], struct.pack("<%df" % s, *direction))
        else:
            w.weight("decoder.token_embedding.weight", [s, N_VOCAB])
            w.vector("decoder.ln.weight", [s], ones=True)
            w.vector("decoder.ln.bias", [s])
        for i in range(text_layers):
            prefix = "decoder.blocks.%d" % i
            block_common(w, prefix, s)
            w.vector(prefix + ".cross_attn_ln.weight", [s], ones=True)
            w.vector(prefix + ".cross_attn_ln.bias", [s])
            attention(w, prefix + ".cross_attn", s)
    return 0


if __name__ == "__main__":
    sys.exit(main())
