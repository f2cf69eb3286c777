#!/usr/bin/python3
"""Walks every resource the Redfish service links from its root and checks
each payload against the DMTF JSON schema of its @odata.type (the
service's own types against the schemas it serves), and error answers'
messages against Message. Usage:
  validate_payloads.py URL USER PASSWORD SCHEMA_DIR [EXTRA_PATH...]
Exit 0 when every payload is valid; prints one line per fault."""
import base64
import json
import os
import ssl
import sys
import urllib.error
import urllib.request

import jsonschema

DMTF = "http://redfish.dmtf.org/schemas/v1/"


def main():
    base, user, password, schema_dir = sys.argv[1:5]
    extra = sys.argv[5:]
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    auth = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()

    cache = {}

    def load(uri):
        # Only the local copies of the DMTF schemas: nothing is fetched.
        name = uri.split("#")[0][len(DMTF):] if uri.startswith(DMTF) else None
        path = os.path.join(schema_dir, name) if name else None
        if path is None or "/" in name or not os.path.isfile(path):
            raise LookupError(uri)
        if path not in cache:
            with open(path) as f:
                cache[path] = json.load(f)
        return cache[path]

    def own(uri):
        # The schemas of the service's own resources, as it serves them.
        if not uri.startswith(base + "/redfish/v1/JsonSchemas/"):
            raise LookupError(uri)
        url = uri.split("#")[0]
        if url not in cache:
            status, cache[url] = get(url[len(base):])
            if status != 200:
                raise LookupError(uri)
        return cache[url]

    def check(payload, odata_type, where):
        # "#EthernetInterface.v1_12_4.EthernetInterface" -> file and definition;
        # the service's own types ("#TarmelX.v1_0_0.TarmelX") from the service.
        t = odata_type.lstrip("#")
        namespace, _, definition = t.rpartition(".")
        if namespace.startswith("Tarmel"):
            name = namespace.split(".")[0]
            ref = f"{base}/redfish/v1/JsonSchemas/{name}/{namespace}.json#/definitions/{definition}"
        else:
            ref = f"{DMTF}{namespace}.json#/definitions/{definition}"
        schema = {"$ref": ref}
        resolver = jsonschema.RefResolver("", schema, handlers={"http": load, "https": own})
        v = jsonschema.Draft7Validator(schema, resolver=resolver)
        errors = sorted(v.iter_errors(payload), key=lambda e: list(e.path))
        for e in errors:
            print(f"{where}: {'/'.join(map(str, e.path))}: {e.message}")
        return not errors

    def get(path):
        req = urllib.request.Request(base + path, headers={"Authorization": auth})
        try:
            with urllib.request.urlopen(req, context=ctx, timeout=30) as r:
                return r.status, json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"{}")

    ok = True
    seen, todo = set(), ["/redfish/v1"] + extra
    while todo:
        path = todo.pop()
        if path in seen or path.endswith("$metadata") or path.endswith("/odata"):
            continue
        seen.add(path)
        status, body = get(path)
        if status >= 400:
            for m in body.get("error", {}).get("@Message.ExtendedInfo", []):
                ok = check(m, "#Message.v1_1_4.Message", path) and ok
            continue
        if "@odata.type" not in body:
            print(f"{path}: no @odata.type")
            ok = False
            continue
        ok = check(body, body["@odata.type"], path) and ok

        def links(node):
            if isinstance(node, dict):
                for k, v in node.items():
                    if k == "@odata.id" and isinstance(v, str) and v.startswith("/redfish/v1"):
                        yield v
                    else:
                        yield from links(v)
            elif isinstance(node, list):
                for v in node:
                    yield from links(v)

        todo.extend(links(body))
    print(f"{len(seen)} resources checked")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
