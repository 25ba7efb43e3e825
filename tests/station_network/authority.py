"""The station network's own certificate authority, so that its servers can speak HTTPS as a real station
would: made fresh for every run, inside the namespace, and trusted there alone (its bundle is mounted over
the namespace's view of /etc/ssl/certs, where GnuTLS reads the system's bundle and OpenSSL looks for hashed
certificates). One certificate names every station host.

Everything is Debian's `openssl`; keys are P-256, which take milliseconds to make."""

import os
import shutil
import subprocess

ENV = "STATION_NETWORK_TLS"  # the folder below, for the servers
SYSTEM_CERTIFICATES = "/etc/ssl/certs"

_NEW_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def make(run_dir, hosts):
    """Makes the authority and the stations' certificate in `run_dir`/tls; returns that folder, which
    holds `ca.pem`, `stations.pem` and `stations.key`, and `trusted/`, the bundle to mount."""
    folder = os.path.join(run_dir, "tls")
    trusted = os.path.join(folder, "trusted")
    os.makedirs(trusted)

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    openssl("req", "-x509", *_NEW_KEY, "-days", "2", "-keyout", "ca.key", "-out", "ca.pem",
            "-subj", "/CN=Station network authority", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")  # fmt: skip
    with open(os.path.join(folder, "stations.ext"), "w") as ext:
        names = ",".join(f"DNS:{host}" for host in sorted(hosts))
        ext.write(f"subjectAltName={names}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("req", *_NEW_KEY, "-keyout", "stations.key", "-out", "stations.csr", "-subj", "/CN=Station network")
    openssl("x509", "-req", "-in", "stations.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-out", "stations.pem", "-extfile", "stations.ext")  # fmt: skip
    shutil.copy(os.path.join(folder, "ca.pem"), os.path.join(trusted, "ca-certificates.crt"))
    openssl("rehash", trusted)
    return folder


def available():
    return bool(shutil.which("openssl")) and os.path.isdir(SYSTEM_CERTIFICATES)
