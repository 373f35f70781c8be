"""The tunnel document the back end should write for a share link: the connection request is
made from the link and the node the way the interface makes it, then handed to corvane-cmd,
which runs the same back end as the program and writes the document beside its own stand-in."""
import json
import os
import shutil
import subprocess
import tempfile
import urllib.parse


def connect_params(link, node):
    """The `vpn_connect` request for a well-formed VLESS link of the service."""
    rest = link.removeprefix("vless://").split("#", 1)[0]
    address, _, query_text = rest.partition("?")
    user_id, _, server = address.partition("@")
    host, _, port = server.rpartition(":")
    query = dict(urllib.parse.parse_qsl(query_text, keep_blank_values=True))
    transport = "reality" if query.get("security") == "reality" else query.get("type") or "tcp"
    params = {"server": {"id": node["id"], "name": node["name"], "host": host, "port": int(port),
                         "country": node["country"], "city": node["city"], "xray_uuid": user_id,
                         "xray_public_key": query.get("pbk", ""),
                         "xray_short_id": query.get("sid", ""),
                         "wg_public_key": node.get("wg_public_key", "")},
              "protocol": "vless", "transport": transport}
    if query.get("security") == "tls" and transport in ("ws", "grpc"):
        params["tls_server_name"] = query.get("sni") or host
    return params


def without_control(text):
    """The document less what each connect makes anew: the control interface's port and secret,
    and the info log level that goes with it. Empty text stays empty."""
    if not text:
        return text
    doc = json.loads(text)
    doc.get("experimental", {}).pop("clash_api", None)
    if doc.get("experimental") == {}:
        del doc["experimental"]
    doc.get("log", {})["level"] = "warn"
    return json.dumps(doc, indent=2, sort_keys=True)


def document_for(corvane_cmd, params, timeout=20):
    """Runs `vpn_connect` in corvane-cmd with a data folder of its own; returns the document text."""
    home = tempfile.mkdtemp(prefix="corvane-expected-")
    proc = subprocess.Popen([corvane_cmd], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True,
                            env={**os.environ, "XDG_CONFIG_HOME": home})
    try:
        proc.stdin.write("vpn_connect " + json.dumps({"params": params}) + "\n")
        proc.stdin.flush()
        answer = proc.stdout.readline().strip()
        if not answer.startswith("1 ok "):
            raise RuntimeError(f"corvane-cmd could not connect: {answer}")
        with open(os.path.join(home, "Corvane", "sing-box-config.json"), encoding="utf-8") as doc:
            return doc.read()
    finally:
        proc.stdin.close()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)
