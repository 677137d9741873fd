"""Checks of the built archive as a runtime reads it."""

import fnmatch
import json
import os
import re
import stat
import subprocess
import sys



class CheckError(Exception):
    pass


USERINFO = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*://[^/?#]*@|^[^/:]*@[^/:]+:")


def _strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for v in value.values():
            yield from _strings(v)
    elif isinstance(value, list):
        for v in value:
            yield from _strings(v)


def config_problems(config, platform, version, revision):
    """Returns what is wrong with the image configuration `config` (parsed
    JSON), one phrase each; an empty list when nothing is."""
    c = config.get("config", {})
    labels = c.get("Labels", {})
    source = labels.get("org.opencontainers.image.source", "")
    checks = [
        ("architecture and os", config.get("architecture") == platform.architecture
         and config.get("os") == "linux" and config.get("variant", "") == platform.variant),
        ("user 65532:65532", c.get("User") == "65532:65532"),
        ("the entrypoint alone", c.get("Entrypoint") == ["/usr/bin/tarnvik-entrypoint"] and c.get("Cmd") is None),
        ("PATH=/usr/bin alone", c.get("Env") == ["PATH=/usr/bin"]),
        ("version label", labels.get("org.opencontainers.image.version") == version),
        ("revision label", labels.get("org.opencontainers.image.revision") == revision),
        ("source label without user or password", bool(source) and not USERINFO.search(source)),
        # No secret settings and no shell commands in the recorded history.
        ("history from tools/image alone",
         all(h.get("created_by", "").startswith("tools/image: ") for h in config.get("history", []))),
        ("no setting that holds a token",
         not any("token" in s.lower() and "TOKEN_FILE" not in s for s in _strings(config))),
    ]
    return [what for what, ok in checks if not ok]


def runnable_files(root):
    """Returns the executable regular files under `root` other than shared
    libraries (*.so*), as sorted paths starting with "./"."""
    found = []
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            if stat.S_ISREG(st.st_mode) and st.st_mode & stat.S_IXUSR and not fnmatch.fnmatch(name, "*.so*"):
                found.append("./" + os.path.relpath(path, root))
    return sorted(found, key=os.fsencode)


def skopeo_platform(platform):
    args = ["--override-arch", platform.architecture, "--override-os", "linux"]
    if platform.variant:
        args += ["--override-variant", platform.variant]
    return args


def unpack_image(archive, layout, platform, root):
    """Unpacks the layers of `platform`'s image from the archive's index
    into `root` with tar, in order, as a runtime does. Returns the sum of
    the layers' compressed sizes."""
    raw = subprocess.run(["skopeo", *skopeo_platform(platform), "inspect", "--raw", f"oci-archive:{archive}"],
                         check=True, capture_output=True, text=True).stdout
    digests = [m["digest"] for m in json.loads(raw)["manifests"]
               if m["platform"] == platform.oci()]
    if len(digests) != 1:
        raise CheckError(f"{platform.debian}: the index holds {len(digests)} images for {platform.label()}")
    with open(os.path.join(layout, "blobs/sha256", digests[0].removeprefix("sha256:"))) as f:
        manifest = json.load(f)
    os.makedirs(root, exist_ok=True)
    for layer in manifest["layers"]:
        subprocess.run(["tar", "-xzf", os.path.join(layout, "blobs/sha256", layer["digest"].removeprefix("sha256:")),
                        "-C", root], check=True)
    return sum(layer["size"] for layer in manifest["layers"])


def hardening_check(program, *options):
    """Runs hardening-check on `program`, dropping its note that the build
    machine's objdump cannot disassemble another architecture."""
    run = subprocess.run(["hardening-check", *options, program], capture_output=True, text=True)
    print(run.stdout, end="", flush=True)
    for line in run.stderr.splitlines():
        if "can't disassemble for architecture" not in line:
            print(line, file=sys.stderr)
    return run.returncode == 0


def emulated_start(platform, root, work):
    """Starts the image's program and entrypoint under the emulator with the
    image's own loader and libraries; raises CheckError unless both stop as
    they should at once: the program's help, and the entrypoint refusing a
    token file that is not there."""
    qemu = [platform.qemu] + (["-cpu", platform.qemu_cpu] if platform.qemu_cpu else []) + ["-L", root]
    run = subprocess.run(qemu + [os.path.join(root, "usr/bin/tarnvik"), "-h"],
                         capture_output=True, text=True, timeout=120)
    if not (run.returncode == 2 and not run.stdout
            and "Use Cloudflare as a dynamic DNS provider." in run.stderr.splitlines()):
        raise CheckError(f"{platform.debian} tarnvik -h: status {run.returncode}: {run.stdout}{run.stderr}")
    run = subprocess.run(["env", "-i", "TARNVIK_TOKEN_FILE=/run/secrets/none", *qemu,
                          os.path.join(root, "usr/bin/tarnvik-entrypoint")],
                         capture_output=True, text=True, timeout=120)
    if not (run.returncode == 2 and "cannot read the API token: open /run/secrets/none" in run.stderr):
        raise CheckError(f"{platform.debian} entrypoint: status {run.returncode}: {run.stdout}{run.stderr}")
