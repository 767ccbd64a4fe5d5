#!/usr/bin/python3
"""The SMTP server of the mail tests, on loopback only (started by scripts/test-smtp).

Three listeners on 127.0.0.1, on ports the system chooses:
  plain     no TLS and no login: for the rule that plain SMTP goes to this computer only;
  starttls  STARTTLS required, then a login;
  tls       TLS from the start (smtps), then a login.
A recipient whose address begins with "refused" is refused with 550. Every mail accepted
is written to FOLDER/mail/NNNNNN.eml, with FOLDER/mail/NNNNNN.txt beside it: lines of its
envelope ("rcpt ADDRESS", ...), the connection it came over, "header NAME<TAB>VALUE" for
each header as Python's mail parser decodes it, an empty line, and the decoded body. When
listening, the ports are written to FOLDER/ports as "plain starttls tls".

usage: smtp_test_server.py FOLDER CERT KEY USER PASSWORD
"""
import asyncio
import email
import email.policy
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

folder, cert, key, user, password = sys.argv[1:6]
os.makedirs(os.path.join(folder, "mail"), exist_ok=True)
counter = [0]


class Handler:
    def __init__(self, listener):
        self.listener = listener

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("refused"):
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 Ok"

    async def handle_DATA(self, server, session, envelope):
        counter[0] += 1
        base = os.path.join(folder, "mail", "%06d" % counter[0])
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        # The message as a mail program reads it: headers decoded, body decoded.
        message = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        lines = ["listener " + self.listener, "mail_from " + envelope.mail_from]
        lines += ["rcpt " + address for address in envelope.rcpt_tos]
        lines += ["connection %s:%d" % session.peer[:2], "authenticated %s" % bool(session.authenticated),
                  "encoding " + message.get("Content-Transfer-Encoding", ""),
                  "charset " + (message.get_content_charset() or "")]
        lines += ["header %s\t%s" % (name, str(value).replace("\n", "\\n")) for name, value in message.items()]
        with open(base + ".txt", "w", encoding="utf-8", newline="") as f:
            f.write("\n".join(lines) + "\n\n" + message.get_content())
        return "250 2.0.0 Ok: queued as %06d" % counter[0]


def authenticator(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user \
            and auth_data.password.decode() == password:
        return AuthResult(success=True)
    return AuthResult(success=False, handled=False)


async def main():
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    loop = asyncio.get_running_loop()
    plain = await loop.create_server(
        lambda: SMTP(Handler("plain"), hostname="mail.test"), host="127.0.0.1", port=0)
    starttls = await loop.create_server(
        lambda: SMTP(Handler("starttls"), hostname="mail.test", tls_context=context, require_starttls=True,
                     auth_required=True, authenticator=authenticator),
        host="127.0.0.1", port=0)
    implicit = await loop.create_server(
        lambda: SMTP(Handler("tls"), hostname="mail.test", auth_required=True, auth_require_tls=False,
                     authenticator=authenticator),
        host="127.0.0.1", port=0, ssl=context)
    ports = [s.sockets[0].getsockname()[1] for s in (plain, starttls, implicit)]
    with open(os.path.join(folder, "ports.new"), "w") as f:
        f.write(" ".join(map(str, ports)) + "\n")
    os.rename(os.path.join(folder, "ports.new"), os.path.join(folder, "ports"))
    await asyncio.Event().wait()


asyncio.run(main())
