#!/usr/bin/python3
"""A small Shadowsocks 2022 server (TCP and UDP; AES-GCM and ChaCha20-Poly1305) for the core's
tests, written from the protocol's description: Debian has no server of this edition. BLAKE3
comes from Debian's b3sum, AES and the AEADs from python3-cryptography, XChaCha20-Poly1305
from python3-nacl (libsodium).

usage: ss2022_server.py METHOD PORT KEY [--user KEY] [--clock-offset SECONDS] [--repeat-answers]
  KEY               base64 pre-shared key; with --user it is the identity key a client names
                    the user with (an identity header), and the user's own key follows --user
  --clock-offset    added to the time the server writes into its headers
  --repeat-answers  sends every UDP answer twice, as a replaying attacker would
"""
import argparse
import asyncio
import base64
import os
import socket
import struct
import subprocess
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305
from nacl.bindings import (crypto_aead_xchacha20poly1305_ietf_decrypt as xchacha_open,
                           crypto_aead_xchacha20poly1305_ietf_encrypt as xchacha_seal)

TAG = 16
METHODS = {
    "2022-blake3-aes-128-gcm": (16, AESGCM),
    "2022-blake3-aes-256-gcm": (32, AESGCM),
    "2022-blake3-chacha20-poly1305": (32, ChaCha20Poly1305),
}


def b3(data, length, context=None):
    args = ["b3sum", "--raw", "-l", str(length)]
    if context:
        args += ["--derive-key", context]
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


def session_key(key, salt):
    return b3(key + salt, len(key), "shadowsocks 2022 session subkey")


class Sealer:
    """AEAD with the little-endian counter nonce of a TCP stream."""

    def __init__(self, aead, key):
        self.aead, self.counter = aead(key), 0

    def _nonce(self):
        n = self.counter.to_bytes(12, "little")
        self.counter += 1
        return n

    def seal(self, data):
        return self.aead.encrypt(self._nonce(), data, None)

    def open(self, data):
        return self.aead.decrypt(self._nonce(), data, None)


def aes_block(key, block, decrypt=False):
    c = Cipher(algorithms.AES(key), modes.ECB())
    op = c.decryptor() if decrypt else c.encryptor()
    return op.update(block) + op.finalize()


def parse_address(data):
    atyp = data[0]
    if atyp == 1:
        host, end = socket.inet_ntop(socket.AF_INET, data[1:5]), 5
    elif atyp == 4:
        host, end = socket.inet_ntop(socket.AF_INET6, data[1:17]), 17
    elif atyp == 3:
        end = 2 + data[1]
        host = data[2:end].decode()
    else:
        raise ValueError("bad address type")
    return host, struct.unpack(">H", data[end:end + 2])[0], end + 2


def encode_address(host, port):
    return b"\x01" + socket.inet_aton(host) + struct.pack(">H", port)


class Server:
    def __init__(self, args):
        self.key_size, self.aead = METHODS[args.method]
        self.psk = base64.b64decode(args.key)
        self.user = base64.b64decode(args.user) if args.user else None
        self.offset = args.clock_offset
        self.repeat = args.repeat_answers

    def now(self):
        return int(time.time()) + self.offset

    def fresh(self, stamp):
        return abs(stamp - int(time.time())) <= 30

    async def serve_tcp(self, reader, writer):
        try:
            await self.relay(reader, writer)
        except (ValueError, asyncio.IncompleteReadError, ConnectionError, Exception):
            pass
        finally:
            writer.close()

    async def relay(self, reader, writer):
        salt = await reader.readexactly(self.key_size)
        key = self.psk
        if self.user is not None:
            identity = await reader.readexactly(16)
            subkey = b3(self.psk + salt, self.key_size, "shadowsocks 2022 identity subkey")
            if aes_block(subkey, identity, decrypt=True) != b3(self.user, 16):
                raise ValueError("unknown user")
            key = self.user
        opener = Sealer(self.aead, session_key(key, salt))
        fixed = opener.open(await reader.readexactly(11 + TAG))
        kind, stamp, length = struct.unpack(">BQH", fixed)
        if kind != 0 or not self.fresh(stamp):
            raise ValueError("bad request header")
        variable = opener.open(await reader.readexactly(length + TAG))
        host, port, end = parse_address(variable)
        padding = struct.unpack(">H", variable[end:end + 2])[0]
        payload = variable[end + 2 + padding:]
        if not payload and padding == 0:
            raise ValueError("neither payload nor padding")
        up_reader, up_writer = await asyncio.open_connection(host, port)
        if payload:
            up_writer.write(payload)

        async def upstream():
            try:
                while True:
                    size = struct.unpack(">H", opener.open(await reader.readexactly(2 + TAG)))[0]
                    up_writer.write(opener.open(await reader.readexactly(size + TAG)))
                    await up_writer.drain()
            except asyncio.IncompleteReadError:
                if up_writer.can_write_eof():
                    up_writer.write_eof()

        async def downstream():
            reply_salt = os.urandom(self.key_size)
            sealer = Sealer(self.aead, session_key(key, reply_salt))
            first = True
            while True:
                data = await up_reader.read(0xFFFF)
                if not data:
                    break
                if first:
                    header = struct.pack(">BQ", 1, self.now()) + salt + struct.pack(">H", len(data))
                    writer.write(reply_salt + sealer.seal(header) + sealer.seal(data))
                    first = False
                else:
                    writer.write(sealer.seal(struct.pack(">H", len(data))) + sealer.seal(data))
                await writer.drain()
            writer.close()

        await asyncio.gather(upstream(), downstream())
        up_writer.close()


class UdpRelay(asyncio.DatagramProtocol):
    """AES methods: the separate header under the key, the body under a per-session subkey.
    ChaCha: a random nonce and the whole packet under XChaCha20-Poly1305 with the key."""

    def __init__(self, server):
        self.server, self.sessions = server, {}
        self.aes = server.aead is AESGCM

    def connection_made(self, transport):
        self.transport = transport

    def open(self, packet):
        s = self.server
        if self.aes:
            header = aes_block(s.psk, packet[:16], decrypt=True)
            sealed = s.aead(session_key(s.psk, header[:8]))
            return header[:8], sealed.decrypt(header[4:16], packet[16:], None)
        body = xchacha_open(packet[24:], None, packet[:24], s.psk)
        return body[:8], body[16:]

    def seal(self, server_session, packet_id, body):
        s = self.server
        header = server_session + struct.pack(">Q", packet_id)
        if self.aes:
            sealed = s.aead(session_key(s.psk, server_session)).encrypt(header[4:16], body, None)
            return aes_block(s.psk, header) + sealed
        nonce = os.urandom(24)
        return nonce + xchacha_seal(header + body, None, nonce, s.psk)

    def datagram_received(self, packet, client):
        s = self.server
        try:
            session, body = self.open(packet)
            kind, stamp, padding = struct.unpack(">BQH", body[:11])
            if kind != 0 or not s.fresh(stamp):
                return
            host, port, end = parse_address(body[11 + padding:])
            payload = body[11 + padding + end:]
        except Exception:
            return
        if session not in self.sessions:
            out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            out.setblocking(False)
            self.sessions[session] = [out, os.urandom(8), 0, client]
            asyncio.get_running_loop().add_reader(out, self.answer, session)
        self.sessions[session][3] = client
        self.sessions[session][0].sendto(payload, (host, port))

    def answer(self, session):
        s = self.server
        out, server_session, packet_id, client = self.sessions[session]
        data, (host, port) = out.recvfrom(65535)
        self.sessions[session][2] = packet_id + 1
        body = struct.pack(">BQ", 1, s.now()) + session + struct.pack(">H", 0)
        body += encode_address(host, port) + data
        packet = self.seal(server_session, packet_id, body)
        for _ in range(2 if s.repeat else 1):
            self.transport.sendto(packet, client)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("method", choices=METHODS)
    parser.add_argument("port", type=int)
    parser.add_argument("key")
    parser.add_argument("--user")
    parser.add_argument("--clock-offset", type=int, default=0)
    parser.add_argument("--repeat-answers", action="store_true")
    args = parser.parse_args()
    server = Server(args)
    loop = asyncio.get_running_loop()
    if server.user is None:
        await loop.create_datagram_endpoint(lambda: UdpRelay(server),
                                            local_addr=("127.0.0.1", args.port))
    tcp = await asyncio.start_server(server.serve_tcp, "127.0.0.1", args.port)
    async with tcp:
        await tcp.serve_forever()


asyncio.run(main())
