"""An independent implementation of the encrypted formats, for the client's interop test.

Reads a job (JSON) on stdin: opens what the client made and reports what it found, then makes
an envelope, a text, a file and its metadata of its own for the client to open. Writes the
result (JSON) on stdout. Uses only the python3-cryptography package.
"""
import base64
import json
import os
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


def b64(data):
    return base64.b64encode(data).decode("ascii")


def unb64(text):
    return base64.b64decode(text, validate=True)


def wrapping_key(shared, chat_id, version):
    info = ("tavelin:e2ee:key-wrap:v1:%d" % version).encode()
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=chat_id.encode(), info=info).derive(shared)


def envelope_aad(chat_id, version, session_id):
    return ("tavelin:key:v1:%s:%d:%s" % (chat_id, version, session_id)).encode()


def message_aad(chat_id, sender_id, client_id, version):
    return ("tavelin:message:v1:%s:%s:%s:%d" % (chat_id, sender_id, client_id, version)).encode()


def file_aad(chat_id, file_id, version):
    return ("tavelin:file:v1:%s:%s:%d" % (chat_id, file_id, version)).encode()


def metadata_aad(chat_id, file_id, version):
    return ("tavelin:file-metadata:v1:%s:%s:%d" % (chat_id, file_id, version)).encode()


def seal(key, aad, plain):
    nonce = os.urandom(12)
    sealed = AESGCM(key).encrypt(nonce, plain, aad)
    return nonce, sealed[:-16], sealed[-16:]


def open_sealed(key, aad, nonce, ciphertext, mac):
    try:
        return AESGCM(key).decrypt(unb64(nonce), unb64(ciphertext) + unb64(mac), aad)
    except InvalidTag:
        return None


def unwrap(private_key, envelope, chat_id, version, session_id):
    peer = X25519PublicKey.from_public_bytes(unb64(envelope["ephemeralPublicKey"]))
    key = wrapping_key(private_key.exchange(peer), chat_id, version)
    return open_sealed(key, envelope_aad(chat_id, version, session_id), envelope["nonce"],
                       envelope["ciphertext"], envelope["mac"])


def wrap(chat_key, chat_id, version, session_id, recipient_public):
    ephemeral = X25519PrivateKey.generate()
    shared = ephemeral.exchange(X25519PublicKey.from_public_bytes(unb64(recipient_public)))
    nonce, ciphertext, mac = seal(wrapping_key(shared, chat_id, version), envelope_aad(chat_id, version, session_id),
                                  chat_key)
    public = ephemeral.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return {"recipientSessionId": session_id, "ephemeralPublicKey": b64(public), "nonce": b64(nonce),
            "ciphertext": b64(ciphertext), "mac": b64(mac)}


def main():
    job = json.load(sys.stdin)
    me = X25519PrivateKey.from_private_bytes(unb64(job["privateKey"]))
    chat, version, session = job["chatId"], job["keyVersion"], job["sessionId"]
    out = {"negatives": {}}

    chat_key = unwrap(me, job["envelope"], chat, version, session)
    out["unwrapped"] = chat_key is not None
    neg = out["negatives"]
    neg["envelope chat id"] = unwrap(me, job["envelope"], chat + "x", version, session) is None
    neg["envelope version"] = unwrap(me, job["envelope"], chat, version + 1, session) is None
    neg["envelope session id"] = unwrap(me, job["envelope"], chat, version, session + "x") is None
    if chat_key is None:
        print(json.dumps(out))
        return

    text = job["text"]
    p = text["payload"]
    aad = message_aad(chat, text["senderId"], text["clientId"], p["keyVersion"])
    plain = open_sealed(chat_key, aad, p["nonce"], p["ciphertext"], p["mac"])
    out["text"] = None if plain is None else plain.decode("utf-8")
    for name, args in (("text chat id", (chat + "x", text["senderId"], text["clientId"], p["keyVersion"])),
                       ("text sender", (chat, text["senderId"] + "x", text["clientId"], p["keyVersion"])),
                       ("text client id", (chat, text["senderId"], text["clientId"] + "x", p["keyVersion"])),
                       ("text version", (chat, text["senderId"], text["clientId"], p["keyVersion"] + 1))):
        neg[name] = open_sealed(chat_key, message_aad(*args), p["nonce"], p["ciphertext"], p["mac"]) is None

    f = job["file"]
    body = open_sealed(chat_key, file_aad(chat, f["fileId"], version), f["nonce"], f["ciphertext"], f["mac"])
    out["file"] = None if body is None else b64(body)
    meta = open_sealed(chat_key, metadata_aad(chat, f["fileId"], version), f["metadataNonce"],
                       f["metadataCiphertext"], f["metadataMac"])
    out["metadataText"] = None if meta is None else meta.decode("utf-8")
    neg["file id"] = open_sealed(chat_key, file_aad(chat, f["fileId"] + "x", version), f["nonce"], f["ciphertext"],
                                 f["mac"]) is None
    neg["file as metadata"] = open_sealed(chat_key, metadata_aad(chat, f["fileId"], version), f["nonce"],
                                          f["ciphertext"], f["mac"]) is None

    # What this implementation makes for the client: version + 1 of the chat key for the
    # client's device, and content under it.
    r = job["reply"]
    new_key = os.urandom(32)
    new_version = r["keyVersion"]
    reply = {"envelope": wrap(new_key, chat, new_version, r["recipientSessionId"], r["recipientPublicKey"])}
    nonce, ciphertext, mac = seal(new_key, message_aad(chat, r["senderId"], r["clientId"], new_version),
                                  r["text"].encode("utf-8"))
    reply["text"] = {"version": 1, "algorithm": "aes-256-gcm", "keyVersion": new_version, "nonce": b64(nonce),
                     "ciphertext": b64(ciphertext), "mac": b64(mac)}
    file_id = base64.urlsafe_b64encode(os.urandom(18)).decode("ascii").rstrip("=")
    nonce, ciphertext, mac = seal(new_key, file_aad(chat, file_id, new_version), unb64(r["fileBytes"]))
    m_nonce, m_ciphertext, m_mac = seal(new_key, metadata_aad(chat, file_id, new_version),
                                        json.dumps(r["metadata"], ensure_ascii=False).encode("utf-8"))
    reply["file"] = {"keyVersion": new_version, "fileId": file_id, "nonce": b64(nonce), "mac": b64(mac),
                     "ciphertext": b64(ciphertext), "metadataNonce": b64(m_nonce),
                     "metadataCiphertext": b64(m_ciphertext), "metadataMac": b64(m_mac)}
    out["reply"] = reply
    print(json.dumps(out))


if __name__ == "__main__":
    main()
