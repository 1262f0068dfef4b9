#!/usr/bin/env python3
"""Golden values for the crypto library's tests, computed without the library.

Everything here is built from Python's hashlib, hmac and the `cryptography` package
(ChaCha20-Poly1305, X25519, ML-KEM key generation), plus small pure-Python pieces that
those lack: HChaCha20 (for XChaCha20-Poly1305), ML-KEM-768 deterministic encapsulation,
X-Wing and the HPKE key schedule. Each of those pieces is first checked here against
published vectors (the shared vector folder, the XChaCha draft), so a wrong golden value
cannot come from a wrong model.

Run:  python3 make_golden.py > ../golden_values.hpp
Every value is reproducible except kLinkPayloadRandom, which is sealed with fresh randomness
on purpose (a payload made by another implementation's random encapsulation); a new run
gives another, equally valid one.
The vector folder is $MELVOK_VECTORS, else ../shared/vectors beside the checkout.
"""
import hashlib
import hmac
import json
import os
import struct
import sys

from cryptography.hazmat.primitives.asymmetric import mlkem, x25519
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives import serialization

HERE = os.path.dirname(os.path.abspath(__file__))
VECTORS = os.environ.get("MELVOK_VECTORS") or os.path.normpath(os.path.join(HERE, "../../../../shared/vectors"))


# ---------------------------------------------------------------- small helpers
def u32be(n):
    return struct.pack(">I", n)


def u64be(n):
    return struct.pack(">Q", n & 0xFFFFFFFFFFFFFFFF)


def shake256(data, n):
    return hashlib.shake_256(data).digest(n)


class DeterministicRandom:
    """The library's test random source: SHAKE-256 over the seed, squeezed in order."""

    def __init__(self, seed):
        if isinstance(seed, int):
            seed = seed.to_bytes(8, "little")
        self.seed = seed
        self.pos = 0

    def take(self, n):
        out = hashlib.shake_256(self.seed).digest(self.pos + n)[self.pos:]
        self.pos += n
        return out


def hkdf_extract(salt, ikm):
    return hmac.new(salt if salt else b"\0" * 32, ikm, hashlib.sha256).digest()


def hkdf_expand(prk, info, length):
    out, t, i = b"", b"", 1
    while len(out) < length:
        t = hmac.new(prk, t + info + bytes([i]), hashlib.sha256).digest()
        out += t
        i += 1
    return out[:length]


# ---------------------------------------------------------------- XChaCha20-Poly1305
def _rotl(v, c):
    return ((v << c) & 0xFFFFFFFF) | (v >> (32 - c))


def _qr(s, a, b, c, d):
    s[a] = (s[a] + s[b]) & 0xFFFFFFFF; s[d] = _rotl(s[d] ^ s[a], 16)
    s[c] = (s[c] + s[d]) & 0xFFFFFFFF; s[b] = _rotl(s[b] ^ s[c], 12)
    s[a] = (s[a] + s[b]) & 0xFFFFFFFF; s[d] = _rotl(s[d] ^ s[a], 8)
    s[c] = (s[c] + s[d]) & 0xFFFFFFFF; s[b] = _rotl(s[b] ^ s[c], 7)


def hchacha20(key, nonce16):
    s = list(struct.unpack("<4I", b"expand 32-byte k")) + list(struct.unpack("<8I", key)) + list(struct.unpack("<4I", nonce16))
    for _ in range(10):
        _qr(s, 0, 4, 8, 12); _qr(s, 1, 5, 9, 13); _qr(s, 2, 6, 10, 14); _qr(s, 3, 7, 11, 15)
        _qr(s, 0, 5, 10, 15); _qr(s, 1, 6, 11, 12); _qr(s, 2, 7, 8, 13); _qr(s, 3, 4, 9, 14)
    return struct.pack("<8I", *(s[0:4] + s[12:16]))


def xchacha_seal(key, nonce24, aad, plaintext):
    sub = hchacha20(key, nonce24[:16])
    return ChaCha20Poly1305(sub).encrypt(b"\0\0\0\0" + nonce24[16:], plaintext, aad)


# draft-irtf-cfrg-xchacha-03 section 2.2.1
assert hchacha20(bytes(range(32)), bytes.fromhex("000000090000004a0000000031415927")).hex() == \
    "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc"

# ---------------------------------------------------------------- ML-KEM-768 (FIPS 203)
Q, N, K, ETA1, ETA2, DU, DV = 3329, 256, 3, 2, 2, 10, 4


def _bitrev7(i):
    return int(f"{i:07b}"[::-1], 2)


ZETAS = [pow(17, _bitrev7(i), Q) for i in range(128)]
GAMMAS = [pow(17, 2 * _bitrev7(i) + 1, Q) for i in range(128)]


def ntt(f):
    f = list(f)
    i, length = 1, 128
    while length >= 2:
        for start in range(0, 256, 2 * length):
            z = ZETAS[i]; i += 1
            for j in range(start, start + length):
                t = z * f[j + length] % Q
                f[j + length] = (f[j] - t) % Q
                f[j] = (f[j] + t) % Q
        length //= 2
    return f


def intt(f):
    f = list(f)
    i, length = 127, 2
    while length <= 128:
        for start in range(0, 256, 2 * length):
            z = ZETAS[i]; i -= 1
            for j in range(start, start + length):
                t = f[j]
                f[j] = (t + f[j + length]) % Q
                f[j + length] = z * (f[j + length] - t) % Q
        length *= 2
    return [x * 3303 % Q for x in f]


def mul_ntt(f, g):
    h = [0] * 256
    for i in range(128):
        a0, a1, b0, b1 = f[2 * i], f[2 * i + 1], g[2 * i], g[2 * i + 1]
        h[2 * i] = (a0 * b0 + a1 * b1 * GAMMAS[i]) % Q
        h[2 * i + 1] = (a0 * b1 + a1 * b0) % Q
    return h


def add(f, g):
    return [(a + b) % Q for a, b in zip(f, g)]


def sample_ntt(seed):
    stream = hashlib.shake_128(seed).digest(3 * 1024)
    a, pos = [], 0
    while len(a) < 256:
        c0, c1, c2 = stream[pos], stream[pos + 1], stream[pos + 2]
        pos += 3
        d1 = c0 + 256 * (c1 % 16)
        d2 = c1 // 16 + 16 * c2
        if d1 < Q:
            a.append(d1)
        if d2 < Q and len(a) < 256:
            a.append(d2)
    return a


def cbd(data, eta):
    bits = [(data[i // 8] >> (i % 8)) & 1 for i in range(len(data) * 8)]
    return [(sum(bits[2 * i * eta + j] for j in range(eta)) - sum(bits[2 * i * eta + eta + j] for j in range(eta))) % Q
            for i in range(256)]


def byte_encode(f, d):
    acc, nbits, out = 0, 0, bytearray()
    for x in f:
        acc |= x << nbits
        nbits += d
        while nbits >= 8:
            out.append(acc & 0xFF); acc >>= 8; nbits -= 8
    return bytes(out)


def byte_decode(data, d):
    acc = int.from_bytes(data, "little")
    return [(acc >> (d * i)) & ((1 << d) - 1) for i in range(256)]


def compress(x, d):
    return ((x << d) + Q // 2) // Q % (1 << d)


def mlkem_encaps(ek, m):
    t_hat = [byte_decode(ek[384 * i:384 * (i + 1)], 12) for i in range(K)]
    assert all(c < Q for t in t_hat for c in t), "modulus check"
    rho = ek[384 * K:]
    g = hashlib.sha3_512(m + hashlib.sha3_256(ek).digest()).digest()
    key, r = g[:32], g[32:]
    a_hat = [[sample_ntt(rho + bytes([j, i])) for j in range(K)] for i in range(K)]
    n = 0
    y = []
    for _ in range(K):
        y.append(cbd(shake256(r + bytes([n]), 64 * ETA1), ETA1)); n += 1
    e1 = []
    for _ in range(K):
        e1.append(cbd(shake256(r + bytes([n]), 64 * ETA2), ETA2)); n += 1
    e2 = cbd(shake256(r + bytes([n]), 64 * ETA2), ETA2)
    y_hat = [ntt(p) for p in y]
    u = []
    for i in range(K):
        acc = [0] * 256
        for j in range(K):
            acc = add(acc, mul_ntt(a_hat[j][i], y_hat[j]))
        u.append(add(intt(acc), e1[i]))
    acc = [0] * 256
    for j in range(K):
        acc = add(acc, mul_ntt(t_hat[j], y_hat[j]))
    mu = [b * 1665 for b in byte_decode(m, 1)]
    v = add(add(intt(acc), e2), mu)
    c = b"".join(byte_encode([compress(x, DU) for x in p], DU) for p in u) + byte_encode([compress(x, DV) for x in v], DV)
    return key, c


with open(os.path.join(VECTORS, "mlkem/acvp-encapDecap-ML-KEM-768.json")) as fh:
    for group in json.load(fh)["testGroups"]:
        if group["function"] != "encapsulation":
            continue
        for t in group["tests"][:5]:
            k, c = mlkem_encaps(bytes.fromhex(t["ek"]), bytes.fromhex(t["m"]))
            assert k.hex().upper() == t["k"].upper() and c.hex().upper() == t["c"].upper(), "ML-KEM encaps vector"


# ---------------------------------------------------------------- X-Wing
XWING_LABEL = b"\\.//^\\"


def xwing_keys(sk):
    expanded = shake256(sk, 96)
    priv_m = mlkem.MLKEM768PrivateKey.from_seed_bytes(expanded[:64])
    priv_x = x25519.X25519PrivateKey.from_private_bytes(expanded[64:96])
    pk = priv_m.public_key().public_bytes_raw() + priv_x.public_key().public_bytes_raw()
    return priv_m, priv_x, pk


def xwing_encaps_derand(pk, eseed):
    pk_m, pk_x = pk[:1184], pk[1184:]
    ek_x = x25519.X25519PrivateKey.from_private_bytes(eseed[32:64])
    ct_x = ek_x.public_key().public_bytes_raw()
    ss_x = ek_x.exchange(x25519.X25519PublicKey.from_public_bytes(pk_x))
    ss_m, ct_m = mlkem_encaps(pk_m, eseed[:32])
    ss = hashlib.sha3_256(ss_m + ss_x + ct_x + pk_x + XWING_LABEL).digest()
    return ss, ct_m + ct_x


def xwing_encaps_random(pk):
    pk_m, pk_x = pk[:1184], pk[1184:]
    ek_x = x25519.X25519PrivateKey.generate()
    ct_x = ek_x.public_key().public_bytes_raw()
    ss_x = ek_x.exchange(x25519.X25519PublicKey.from_public_bytes(pk_x))
    ss_m, ct_m = mlkem.MLKEM768PublicKey.from_public_bytes(pk_m).encapsulate()
    ss = hashlib.sha3_256(ss_m + ss_x + ct_x + pk_x + XWING_LABEL).digest()
    return ss, ct_m + ct_x


def xwing_decaps(sk, ct):
    priv_m, priv_x, pk = xwing_keys(sk)
    ct_m, ct_x = ct[:1088], ct[1088:]
    ss_m = priv_m.decapsulate(ct_m)
    ss_x = priv_x.exchange(x25519.X25519PublicKey.from_public_bytes(ct_x))
    return hashlib.sha3_256(ss_m + ss_x + ct_x + pk[1184:] + XWING_LABEL).digest()


with open(os.path.join(VECTORS, "xwing/xwing-kem-test-vectors.json")) as fh:
    for v in json.load(fh):
        _, _, pk = xwing_keys(bytes.fromhex(v["sk"]))
        assert pk.hex() == v["pk"], "X-Wing keygen vector"
        ss, ct = xwing_encaps_derand(pk, bytes.fromhex(v["eseed"]))
        assert ss.hex() == v["ss"] and ct.hex() == v["ct"], "X-Wing encaps vector"
        assert xwing_decaps(bytes.fromhex(v["sk"]), ct) == ss


# ---------------------------------------------------------------- HPKE base mode (RFC 9180)
def hpke_key_schedule(kem_id, shared_secret, info):
    suite_id = b"HPKE" + struct.pack(">HHH", kem_id, 0x0001, 0x0003)

    def labeled_extract(salt, label, ikm):
        return hkdf_extract(salt, b"HPKE-v1" + suite_id + label + ikm)

    def labeled_expand(prk, label, info_, length):
        return hkdf_expand(prk, struct.pack(">H", length) + b"HPKE-v1" + suite_id + label + info_, length)

    psk_id_hash = labeled_extract(b"", b"psk_id_hash", b"")
    info_hash = labeled_extract(b"", b"info_hash", info)
    context = b"\x00" + psk_id_hash + info_hash
    secret = labeled_extract(shared_secret, b"secret", b"")
    return labeled_expand(secret, b"key", context, 32), labeled_expand(secret, b"base_nonce", context, 12)


with open(os.path.join(VECTORS, "xwing/hpke-xwing-test-vectors.json")) as fh:
    v = json.load(fh)[0]
    assert v["kdf_id"] == 1 and v["aead_id"] == 3
    key, nonce = hpke_key_schedule(v["kem_id"], bytes.fromhex(v["shared_secret"]), bytes.fromhex(v["info"]))
    assert key.hex() == v["key"] and nonce.hex() == v["base_nonce"], "HPKE key schedule vector"
    e = v["encryptions"][0]
    ct = ChaCha20Poly1305(key).encrypt(nonce, bytes.fromhex(e["pt"]), bytes.fromhex(e["aad"]))
    assert ct.hex() == e["ct"], "HPKE seal vector"

# MLS suite 0x004D puts 0x004D into HPKE's suite_id; its DeriveKeyPair is the X-Wing draft's.
MLS_XWING_KEM_ID = 0x004D


def hpke_seal(pk, info, plaintext, eseed=None):
    ss, enc = xwing_encaps_derand(pk, eseed) if eseed is not None else xwing_encaps_random(pk)
    key, nonce = hpke_key_schedule(MLS_XWING_KEM_ID, ss, info)
    return enc, ChaCha20Poly1305(key).encrypt(nonce, plaintext, b"")


def derive_keypair(ikm):
    sk = shake256(ikm, 32)
    return sk, xwing_keys(sk)[2]


# ---------------------------------------------------------------- the library's derivations
def link_derive(secret, label, parts):
    info = label.encode() + b"\0" + b"".join(u32be(len(p)) + p for p in parts)
    return hmac.new(secret, info, hashlib.sha256).digest()


def link_code(secret, a, b):
    d = link_derive(secret, "melvok-link-code-v2", [a, b])
    return "%06d" % (int.from_bytes(d[:8], "big") % 1000000)


def link_payload(pk, context, secret, plaintext, eseed=None):
    enc, ct = hpke_seal(pk, b"melvok-link-v1\0" + context, plaintext, eseed)
    body = u32be(len(enc)) + enc + ct
    return body + link_derive(secret, "melvok-link-auth-v2", [context, pk, body])


def safety_code(own_id, own_key, peer_id, peer_key):
    own, peer = (own_id.encode(), own_key), (peer_id.encode(), peer_key)
    first, second = (peer, own) if peer < own else (own, peer)
    d = hashlib.sha512(b"melvok-safety-v1" + first[0] + first[1] + second[0] + second[1]).digest()
    return "".join("%05d" % (int.from_bytes(d[5 * i:5 * i + 5], "big") % 100000) for i in range(12))


def vault_id(key):
    return hkdf_expand(hkdf_extract(b"melvok vault v1", key), b"id", 16).hex()


def b64url(data):
    import base64
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def franking_tag(key, a, b, c, number, body):
    data = b"melvok-frank-v1\0" + b"".join(u32be(len(p)) + p for p in (a, b, c)) + u64be(number) + hashlib.sha256(body).digest()
    return b64url(hmac.new(key, data, hashlib.sha256).digest())


def attachment_sealed(key, prefix, plain):
    out = b"MAT1" + prefix
    chunks = [plain[i:i + 65536] for i in range(0, len(plain), 65536)] or [b""]
    for n, chunk in enumerate(chunks):
        last = n == len(chunks) - 1
        out += xchacha_seal(key, prefix + u32be(n) + bytes([1 if last else 0]), b"", chunk)
    return out


def pattern(n):
    return bytes((i * 31 + 7) & 0xFF for i in range(n))


def kv_row_id(storage_key, item_key):
    return hashlib.sha256(b"melvok-kv-id\0" + storage_key + item_key).digest()


# ---------------------------------------------------------------- output
lines = []


def emit_text(name, value):
    lines.append(f'inline constexpr const char* {name} = "{value}";')


def emit_hex(name, data):
    h = data.hex()
    body = "\n".join(f'    "{h[i:i + 96]}"' for i in range(0, len(h), 96)) or '    ""'
    lines.append(f"inline constexpr const char* {name} =\n{body};")


def emit_number(name, n):
    lines.append(f"inline constexpr unsigned long long {name} = {n}ULL;")


# Link code.
secret = bytes(range(16))
emit_text("kLinkCode_16_ab", link_code(secret, b"alpha", b"beta"))
emit_text("kLinkCode_16_moved", link_code(secret, b"alph", b"abeta"))
long_secret = bytes(range(100, 132))
emit_text("kLinkCode_32_empty", link_code(long_secret, b"", b""))
for i in range(100000):
    s = hashlib.sha256(b"low code " + str(i).encode()).digest()[:16]
    if int(link_code(s, b"pk", b"")) < 100000:
        emit_hex("kLowCodeSecret", s)
        emit_text("kLowCode", link_code(s, b"pk", b""))
        break

# Link keys from the deterministic source seeded with 7.
rng = DeterministicRandom(7)
ikm = rng.take(32)
sk, pk = derive_keypair(ikm)
emit_hex("kLinkKeysSeed7Private", sk)
emit_hex("kLinkKeysSeed7PublicSha256", hashlib.sha256(pk).digest())
emit_hex("kLinkKeysSeed7Secret", rng.take(16))

# Link payload sealed to the seed-7 key with the deterministic source seeded with 11.
context = b"link-context"
link_secret = bytes(range(0x40, 0x50))
plaintext = b"the identity export travels here"
eseed = DeterministicRandom(11).take(64)
emit_hex("kLinkPayloadSeed11", link_payload(pk, context, link_secret, plaintext, eseed))
# And one sealed with fresh randomness by OpenSSL's ML-KEM, opened by the library.
emit_hex("kLinkPayloadRandom", link_payload(pk, context, link_secret, plaintext))

# Safety code.
own_key = bytes(range(32))
peer_key = bytes(range(32, 64))
emit_text("kSafetyAliceBob", safety_code("alice", own_key, "bob", peer_key))
emit_text("kSafetyBobAlice", safety_code("bob", peer_key, "alice", own_key))
emit_text("kSafetySameId", safety_code("u", own_key, "u", peer_key))

# Vault id.
emit_text("kVaultId", vault_id(bytes(range(32))))

# Franking.
fk = bytes(range(200, 232))
emit_text("kFrankingKey", b64url(fk))
emit_text("kFrankingTag", franking_tag(fk, b"msg", b"hello", b"", 1700000000123, b'{"t":"hello"}'))
emit_text("kFrankingTagNegative", franking_tag(fk, b"msg", b"", b"", -5, b"{}"))
emit_text("kFrankingKeySeed5", b64url(DeterministicRandom(5).take(32)))

# Attachments: key and prefix from the deterministic source seeded with 3.
for n in (0, 65536, 65537, 3 * 65536 + 100):
    rng = DeterministicRandom(3)
    key, prefix = rng.take(32), rng.take(19)
    sealed = attachment_sealed(key, prefix, pattern(n))
    emit_number(f"kAttachmentSize_{n}", len(sealed))
    emit_hex(f"kAttachmentDigest_{n}", hashlib.sha256(sealed).digest())
rng = DeterministicRandom(3)
emit_hex("kAttachmentKeySeed3", rng.take(32))

# Store rows.
storage_key = bytes(range(1, 33))
item = b"group/\x00\x01"
emit_hex("kRowIdItem", kv_row_id(storage_key, item))
emit_hex("kRowIdAppState", kv_row_id(storage_key, b"\0melvok-app-state"))
nonce = DeterministicRandom(9).take(12)
row_id = kv_row_id(storage_key, item)
emit_hex("kRowDataSeed9", nonce + ChaCha20Poly1305(storage_key).encrypt(nonce, u32be(len(item)) + item + b"value", row_id))

# State file content with a deterministic nonce.
app_json = b'{"user_id":"u"}'
nonce = DeterministicRandom(13).take(12)
emit_hex("kStateFileSeed13", nonce + ChaCha20Poly1305(storage_key).encrypt(nonce, app_json, b"melvok-crypto.state"))

print("#pragma once")
print("// Generated by tests/melvok-crypto/lib/golden/make_golden.py from independent implementations;")
print("// do not edit by hand. Hex strings are lowercase.")
print("namespace golden {")
print("\n".join(lines))
print("}  // namespace golden")
