#!/usr/bin/env python3
"""Writes a Whisper model in whisper.cpp's ggml file form, with random weights.

The layout is the one whisper.cpp's loader reads: magic, hyper-parameters, mel filters,
vocabulary, then every tensor (dimension count, name length, type, extents, name, data). The
weights are random, so the text it produces is nonsense, but every step of a transcription runs
on real numbers: tests load and run it, and the benchmarks time real work with it.

  generate_whisper_model.py OUTPUT [--size tiny-test|base] [--seed N]
                            [--quiet-decoder | --says TEXT]

"tiny-test" is a few megabytes (one layer each side, width 64) for the tests; "base" has the
shapes of the public base model (about 145 MB) for the benchmarks. Random weights make the
decoder wander through every fallback of whisper.cpp's decoding; with --quiet-decoder it ends
each 30-second window after a token or two (its output is the end-of-text token's embedding),
so that timings are about the audio encoder and the pipeline around it, as with short real
dictations.

With --says TEXT the decoder is shaped to write TEXT for any audio, with near certainty at every
step, so that whisper.cpp decodes each window once (no temperature fallback) and a test can
check the exact text end to end. The encoder keeps its random weights and every decoder matrix
keeps its real size, so a window costs the work a real model of that shape does for a short
sentence. How the decoder is shaped:
  * every attention block's output projection is zero and the positional embedding is zero, so
    each position's state is the token embedding of its input token alone;
  * the first block's MLP holds one hidden unit per step of the script: the unit fires only for
    its input token (the embedding rows of the script's tokens are orthogonal) and adds the
    direction of the wanted next token;
  * the final layer norm scales that direction so that, through the logits tied to the token
    embedding, the wanted token leads every other by tens of nats.
The script follows the prompt whisper.cpp builds: start-of-transcript gives English (language
detection), the transcribe token gives the <|0.00|> timestamp, the no-timestamps token or <|0.00|>
give the first word, each word the next, the last word a closing timestamp with end-of-text a
close second (it wins when timestamps are off), the closing timestamp end-of-text. Standard
library only.
"""
import argparse
import math
import random
import re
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
SCRIPT_FIRST_TOKEN = 1000  # where the words of --says are placed in the vocabulary
N_LANGUAGES = N_VOCAB - 51765 - 1
SOT_TOKEN = EOT_TOKEN + 1
ENGLISH_TOKEN = SOT_TOKEN + 1
TRANSCRIBE_TOKEN = SOT_TOKEN + N_LANGUAGES + 2
NO_TIMESTAMPS_TOKEN = TRANSCRIBE_TOKEN + 4
TIMESTAMP_BEGIN = NO_TIMESTAMPS_TOKEN + 1  # <|0.00|>; each later one is 20 ms further
CLOSING_TIMESTAMP = TIMESTAMP_BEGIN + 50  # <|1.00|>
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


def script_words(text):
    """TEXT as whisper writes it: each word with its leading space (the first one too),
    punctuation glued to what comes before unless a space separates it."""
    pieces = []
    for match in re.finditer(r"(\s*)(\w+|[^\w\s]+)", text):
        space, word = match.groups()
        spaced = bool(space) or (not pieces and (word[0].isalnum() or word[0] == "_"))
        pieces.append((" " if spaced else "") + word)
    if not pieces:
        raise SystemExit("--says needs at least one word")
    return pieces


def orthonormal_rows(rng, count, s):
    """`count` unit vectors of width s, each of mean zero and orthogonal to the others."""
    if count >= s:
        raise SystemExit("--says has too many words for this model size")
    rows = []
    for _ in range(count):
        v = [rng.gauss(0.0, 1.0) for _ in range(s)]
        mean = sum(v) / s
        v = [x - mean for x in v]
        for r in rows:
            dot = sum(a * b for a, b in zip(v, r))
            v = [a - dot * b for a, b in zip(v, r)]
        norm = math.sqrt(sum(x * x for x in v))
        rows.append([x / norm for x in v])
    return rows


def write_speaking_decoder(w, s, text_layers, pieces):
    """The decoder tensors of a model that writes `pieces` (see the module's docstring)."""
    script = list(range(SCRIPT_FIRST_TOKEN, SCRIPT_FIRST_TOKEN + len(pieces)))
    chain = [SOT_TOKEN, ENGLISH_TOKEN, TRANSCRIBE_TOKEN, NO_TIMESTAMPS_TOKEN, TIMESTAMP_BEGIN,
             CLOSING_TIMESTAMP, EOT_TOKEN] + script
    unit = dict(zip(chain, orthonormal_rows(w.rng, len(chain), s)))

    def mix(*weighted):
        return [sum(k * unit[t][i] for t, k in weighted) for i in range(s)]

    steps = [(SOT_TOKEN, mix((ENGLISH_TOKEN, 1.0))),
             (TRANSCRIBE_TOKEN, mix((TIMESTAMP_BEGIN, 1.0))),
             (NO_TIMESTAMPS_TOKEN, mix((script[0], 1.0))),
             (TIMESTAMP_BEGIN, mix((script[0], 1.0)))]
    steps += [(a, mix((b, 1.0))) for a, b in zip(script, script[1:])]
    steps += [(script[-1], mix((CLOSING_TIMESTAMP, 1.0), (EOT_TOKEN, 0.9))),
              (CLOSING_TIMESTAMP, mix((EOT_TOKEN, 1.0)))]
    if len(steps) > 4 * s:
        raise SystemExit("--says has too many words for this model size")

    # Token embedding: the script's rows have norm 1; the others stay random (norm ~0.06*sqrt(s)).
    embedding = bytearray(w.random_f16(s * N_VOCAB))
    for token, row in unit.items():
        embedding[2 * s * token:2 * s * (token + 1)] = struct.pack("<%de" % s, *row)
    w.tensor("decoder.token_embedding.weight", F16, [s, N_VOCAB], bytes(embedding))
    # The final norm turns the unit direction into logits of about 100 for the wanted token;
    # a random row reaches about 25 at most.
    gain = 100.0 / math.sqrt(s)
    w.tensor("decoder.ln.weight", F32, [s], struct.pack("<%df" % s, *([gain] * s)))
    w.tensor("decoder.ln.bias", F32, [s], bytes(4 * s))

    zero_f16 = lambda count: bytes(2 * count)
    zero_f32 = lambda count: bytes(4 * count)
    hidden = 4 * s
    detect = 16.0  # a unit's input is `detect` for its token and 0 for the others
    carry = 10.0   # the wanted direction ends about ten times the input token's own
    for layer in range(text_layers):
        prefix = "decoder.blocks.%d" % layer
        w.vector(prefix + ".mlp_ln.weight", [s], ones=True)
        w.tensor(prefix + ".mlp_ln.bias", F32, [s], zero_f32(s))
        if layer == 0:
            # The norm before the MLP makes a script row sqrt(s) times its unit vector.
            up = bytearray(zero_f16(s * hidden))
            bias = [0.0] * hidden
            down = bytearray(zero_f16(hidden * s))
            for k, (token, target) in enumerate(steps):
                up[2 * s * k:2 * s * (k + 1)] = struct.pack(
                    "<%de" % s, *(detect / math.sqrt(s) * x for x in unit[token]))
                bias[k] = -detect / 2
                for i in range(s):
                    struct.pack_into("<e", down, 2 * (i * hidden + k), carry / (detect / 2) * target[i])
            w.tensor(prefix + ".mlp.0.weight", F16, [s, hidden], bytes(up))
            w.tensor(prefix + ".mlp.0.bias", F32, [hidden], struct.pack("<%df" % hidden, *bias))
            w.tensor(prefix + ".mlp.2.weight", F16, [hidden, s], bytes(down))
        else:
            w.weight(prefix + ".mlp.0.weight", [s, hidden])
            w.vector(prefix + ".mlp.0.bias", [hidden])
            w.tensor(prefix + ".mlp.2.weight", F16, [hidden, s], zero_f16(hidden * s))
        w.tensor(prefix + ".mlp.2.bias", F32, [s], zero_f32(s))
        for name in ("attn", "cross_attn"):
            w.vector(prefix + "." + name + "_ln.weight", [s], ones=True)
            w.vector(prefix + "." + name + "_ln.bias", [s])
            part = prefix + "." + name
            w.weight(part + ".query.weight", [s, s])
            w.vector(part + ".query.bias", [s])
            w.weight(part + ".key.weight", [s, s])
            w.weight(part + ".value.weight", [s, s])
            w.vector(part + ".value.bias", [s])
            w.tensor(part + ".out.weight", F16, [s, s], zero_f16(s * s))
            w.tensor(part + ".out.bias", F32, [s], zero_f32(s))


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
    voice = parser.add_mutually_exclusive_group()
    voice.add_argument("--quiet-decoder", action="store_true")
    voice.add_argument("--says", metavar="TEXT")
    args = parser.parse_args()
    s, heads, audio_layers, text_layers = SIZES[args.size]
    rng = random.Random(args.seed)
    pieces = script_words(args.says) if args.says is not None else []
    if SCRIPT_FIRST_TOKEN + len(pieces) > N_WRITTEN_TOKENS:
        raise SystemExit("--says has too many words")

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
            if 0 <= i - SCRIPT_FIRST_TOKEN < len(pieces):
                token = pieces[i - SCRIPT_FIRST_TOKEN].encode()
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

        if pieces:
            w.tensor("decoder.positional_embedding", F32, [s, N_TEXT_CTX],
                     bytes(4 * s * N_TEXT_CTX))
            write_speaking_decoder(w, s, text_layers, pieces)
            return 0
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
