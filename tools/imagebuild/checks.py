"""Checks of the built archive as a runtime reads it, and of the programs
that ship, which tools/package, tools/cross and tools/bundle run too:

    python3 -m imagebuild.checks hardening ARCH PROGRAM [--nofortify]
    python3 -m imagebuild.checks runnable [--with-libraries] ROOT
    python3 -m imagebuild.checks libraries PATTERN... < LISTING
    python3 -m imagebuild.checks depends DEB
    python3 -m imagebuild.checks versions DEB ROOT

`depends` and `versions` check a .deb built on this machine, for the Debian
release it runs (package_version_problem and depends_problem say what);
ROOT is the package unpacked.
"""

import argparse
import fnmatch
import gzip
import json
import os
import re
import shutil
import stat
import subprocess
import sys

from . import cli, elf
from .releases import os_release_fields
from .version import VersionError, read_version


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


def runnable_files(root, with_libraries=False):
    """Returns the executable regular files under `root`, as sorted paths
    starting with "./": other than shared libraries (*.so*), unless
    `with_libraries`."""
    found = []
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            if (stat.S_ISREG(st.st_mode) and st.st_mode & stat.S_IXUSR
                    and (with_libraries or not fnmatch.fnmatch(name, "*.so*"))):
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


def skipped_hardening_checks(arch, help_text):
    """Returns the options of hardening-check, whose --help is `help_text`,
    that leave out what no program of Debian architecture `arch` built here
    can pass:
    - the control-flow check: the linker marks a program only when every
      object in it is marked, and the startup files of Debian 12 and 13
      (Scrt1.o, crti.o, crtn.o of libc6-dev) are not, so no program linked
      there passes it, on x86 as on ARM; tarnvik's own code carries the
      marks;
    - the branch-protection check of Debian 13's hardening-check, which
      looks for 64-bit ARM's marks: arm64's program carries them, and no
      other processor's can. Debian 12's has no such check.
    The stack-clash check, which looks for x86 instructions, reports
    "unknown" for other processors: the build machine's objdump cannot
    disassemble their code."""
    skipped = ["--nocfprotection"]
    if arch != "arm64" and "--nobranchprotection" in help_text:
        skipped.append("--nobranchprotection")
    return skipped


def hardening_check(program, arch, *options):
    """Runs hardening-check with `options` on `program`, built for Debian
    architecture `arch`, without the checks that skipped_hardening_checks
    leaves out; returns whether every protection is there. hardening-check
    reads another architecture's program with the build machine's readelf,
    which reads any ELF file, and knows glibc's checked functions by name,
    so it needs nothing of the target; its note that the build machine's
    objdump cannot disassemble another architecture is dropped."""
    usage = subprocess.run(["hardening-check", "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True).stdout
    run = subprocess.run(["hardening-check", *skipped_hardening_checks(arch, usage), *options, program],
                         capture_output=True, text=True)
    print(run.stdout, end="", flush=True)
    for line in run.stderr.splitlines():
        if "can't disassemble for architecture" not in line:
            print(line, file=sys.stderr)
    return run.returncode == 0


def resolve_in_root(root, path, max_links=10):
    """Returns where `path` (absolute, as a program inside `root` names it)
    leads in `root`, following symbolic links as the system would with
    `root` as its root directory: an absolute link starts again at `root`.
    Raises CheckError for a chain of more than `max_links` links."""
    parts = [p for p in path.split("/") if p]
    done = []  # the parts resolved so far, inside root
    links = 0
    while parts:
        part = parts.pop(0)
        if part == ".":
            continue
        if part == "..":
            if done:
                done.pop()
            continue
        here = os.path.join(root, *done, part)
        if os.path.islink(here):
            links += 1
            if links > max_links:
                raise CheckError(f"{path}: more than {max_links} links in {root}")
            target = os.readlink(here)
            if target.startswith("/"):
                done = []
            parts = [p for p in target.split("/") if p] + parts
            continue
        done.append(part)
    return os.path.join(root, *done)


def emulated_start(platform, root, work):
    """Starts the image's program and entrypoint under the emulator with the
    image's own loader and libraries; raises CheckError unless both stop as
    they should at once: the program's help, and the entrypoint refusing a
    token file that is not there.

    The loader is started by its place in the root: the emulator's -L puts
    the root before the path the program names, but not before the target
    of a link there, such as ppc64el's absolute /lib64/ld64.so.2."""
    interpreter, _ = elf.read(os.path.join(root, "usr/bin/tarnvik"))
    loader = resolve_in_root(root, interpreter)
    qemu = platform.emulator() + ["-L", root, loader]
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


EMULATED = "/.emulated"


def emulate_in_root(platform, root, stand_in):
    """Makes the image's programs in `root` start under the emulator inside a
    chroot, as binfmt_misc would: each moves to /.emulated/<name>, the
    static program `stand_in` (tests/image/emulated_exec.cc) takes its place,
    and the emulator and its command line go into /.emulated."""
    folder = root + EMULATED
    os.makedirs(folder)
    for name in ("tarnvik", "tarnvik-entrypoint"):
        os.rename(os.path.join(root, "usr/bin", name), os.path.join(folder, name))
        shutil.copyfile(stand_in, os.path.join(root, "usr/bin", name))
        os.chmod(os.path.join(root, "usr/bin", name), 0o755)
    emulator = shutil.which(platform.qemu)
    if emulator is None:
        raise CheckError(f"{platform.qemu} not found")
    shutil.copyfile(emulator, os.path.join(folder, platform.qemu))
    os.chmod(os.path.join(folder, platform.qemu), 0o755)
    words = [f"{EMULATED}/{platform.qemu}"] + platform.emulator()[1:]
    with open(os.path.join(folder, "emulator"), "w") as f:
        f.writelines(f"{w}\n" for w in words)


def misplaced_library(listing, patterns):
    """Returns the first line of the loader's list of libraries `listing`
    (from `LOADER --list PROGRAM`) that matches none of the shell patterns
    `patterns`, which say where the caller's libraries must come from, or
    None. The kernel's vDSO, named (linux-gate.so.1 on 32-bit x86, as
    Debian 13's emulator gives one) or, under the emulator for some
    architectures, not ("(0x...)"), passes."""
    for line in listing.removesuffix("\n").split("\n"):
        line = line.strip()
        if line.startswith(("linux-vdso", "linux-gate", "(")):
            continue
        if not any(fnmatch.fnmatchcase(line, pattern) for pattern in patterns):
            return line
    return None


# The packages of the libraries that the program links, by their names in
# each Debian release: 64-bit time_t renamed libcurl in Debian 13, and
# utf8proc's soname changed.
LIBRARY_PACKAGES = {"bookworm": ("libcurl4", "libutf8proc2"), "trixie": ("libcurl4t64", "libutf8proc3")}


def depends_problem(depends, codename):
    """Returns what is wrong with the Depends `depends` of a package for the
    Debian release `codename`, or None: it must name ca-certificates and
    every library package the program links, by that release's names."""
    if codename not in LIBRARY_PACKAGES:
        return f"no library package names known for the Debian release {codename or '(none)'}"
    names = re.sub(r" \([^)]*\)", "", depends).split(", ")
    for dep in ("ca-certificates", "libc6", "libstdc++6", *LIBRARY_PACKAGES[codename]):
        if dep not in names:
            return f"Depends lacks {dep}: {depends}"
    return None


def package_version(version, os_release):
    """Returns the version of the Debian package built on the machine whose
    os-release fields are `os_release`: the project's version `version`
    with "+debN" for the Debian release N it runs, whose libraries the
    package is built against (packaging/packaging.cmake says why). Raises
    CheckError on a machine that runs no numbered Debian release."""
    system, release = os_release.get("ID", ""), os_release.get("VERSION_ID", "")
    if system not in ("debian", "raspbian") or not re.fullmatch(r"[0-9]+", release):
        raise CheckError(f"packages are built on a numbered Debian release, not on {system or '?'} "
                         f"{release or '(no VERSION_ID)'}")
    return f"{version}+deb{release}"


def package_version_problem(deb, fields, changelog, manual_page, version, os_release):
    """Returns what is wrong with the versions that the .deb file `deb`
    carries, or None. It must carry the package's version (package_version)
    in its file name, its Version field (`fields` holds its Architecture and
    Version) and the newest entry of its changelog, which names the Debian
    release it is for, and below that entry the project's own `version`; the
    .TH line of its manual page names the project's version. `changelog`
    and `manual_page` are the texts of those files."""
    package = package_version(version, os_release)
    codename = os_release.get("VERSION_CODENAME", "")
    name = f"tarnvik_{package}_{fields['Architecture']}.deb"
    if os.path.basename(deb) != name:
        return f"{deb} is not named {name}"
    if fields["Version"] != package:
        return f"{deb} has the version {fields['Version']}, not {package}"
    entries = [line for line in changelog.splitlines() if line.startswith("tarnvik (")] or [""]
    if not entries[0].startswith(f"tarnvik ({package}) {codename}; "):
        return f"the package's changelog's newest entry is not for {package} in {codename}: {entries[0]}"
    if not entries[1 if len(entries) > 1 else 0].startswith(f"tarnvik ({version}) "):
        shown = "\n".join(entries[:2])
        return f"the package's changelog has no entry for {version} below its newest: {shown}"
    footer = next((line for line in manual_page.splitlines() if line.startswith(".TH ")), "")
    if f'"tarnvik {version}"' not in footer:
        return f'the package\'s manual page\'s .TH line names no "tarnvik {version}": {footer}'
    return None


def deb_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", deb, field], check=True, capture_output=True,
                          text=True).stdout.strip()


def gunzipped_text(path):
    with gzip.open(path, "rt", encoding="utf-8") as f:
        return f.read()


def check_deb(args):
    """The `depends` and `versions` commands: see main."""
    os_release = os_release_fields()
    if args.command == "depends":
        return depends_problem(deb_field(args.deb, "Depends"), os_release.get("VERSION_CODENAME", ""))
    fields = {field: deb_field(args.deb, field) for field in ("Architecture", "Version")}
    changelog = gunzipped_text(os.path.join(args.root, "usr/share/doc/tarnvik/changelog.gz"))
    manual_page = gunzipped_text(os.path.join(args.root, "usr/share/man/man1/tarnvik.1.gz"))
    return package_version_problem(args.deb, fields, changelog, manual_page, read_version(), os_release)


def main(argv):
    parser = argparse.ArgumentParser(prog="python3 -m imagebuild.checks")
    commands = parser.add_subparsers(dest="command", required=True)
    hardening = commands.add_parser("hardening", help="run hardening-check on a program that ships; "
                                    "exit 1 when a protection is missing")
    hardening.add_argument("arch", help="the program's Debian architecture")
    hardening.add_argument("program")
    hardening.add_argument("--nofortify", action="store_true", help="leave out the check of _FORTIFY_SOURCE")
    runnable = commands.add_parser("runnable", help="print the executable files under a folder, "
                                   "space-separated")
    runnable.add_argument("root")
    runnable.add_argument("--with-libraries", action="store_true", help="shared libraries too")
    libraries = commands.add_parser("libraries", help="check the loader's list of libraries on standard input")
    libraries.add_argument("patterns", nargs="+", metavar="PATTERN", help="where a library may come from")
    depends = commands.add_parser("depends", help="check the Depends of a .deb built here")
    depends.add_argument("deb")
    versions = commands.add_parser("versions", help="check the versions that a .deb built here carries")
    versions.add_argument("deb")
    versions.add_argument("root", help="the package, unpacked")
    args = parser.parse_args(argv)
    if args.command in ("depends", "versions"):
        try:
            problem = check_deb(args)
        except (CheckError, VersionError, OSError, subprocess.CalledProcessError) as e:
            return cli.fail(e)
        return cli.fail(problem) if problem else 0
    if args.command == "libraries":
        line = misplaced_library(sys.stdin.read(), args.patterns)
        if line is not None:
            return cli.fail(f"a library of the program is missing or not where it belongs: {line}")
        return 0
    if args.command == "hardening":
        options = ["--nofortify"] if args.nofortify else []
        return 0 if hardening_check(args.program, args.arch, *options) else 1
    if not os.path.isdir(args.root):
        return cli.fail(f"{args.root} is no folder")
    print(" ".join(runnable_files(args.root, args.with_libraries)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
