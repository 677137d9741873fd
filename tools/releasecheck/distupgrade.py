"""The pieces of the system-upgrade check: a root of one Debian release,
with tarnvik installed and set up under /etc/tarnvik, upgraded to the next
release as its users upgrade: Debian's sources lines and tarnvik's switched
to the next release's suites, then apt-get full-upgrade. Afterwards the
settings must be as written, and the packaged unit's command line must run
the new build up to its missing records file, shut off from every network."""

import glob
import os
import re
import stat

from imagebuild import unit

from .processes import CheckError

SETTINGS_DIR = "/etc/tarnvik"
# What a user writes before enabling the service (packaging/tarnvik.env and
# the unit's comment say so): the settings, and the token alone in its file.
SETTINGS = {"TARNVIK_ZONE_ID": "release-check-zone", "TARNVIK_FREQUENCY": "300"}
SETTINGS_FILES = {
    "tarnvik.env": ("# written before the system upgrade; the upgrade must keep it\n"
                    + "".join(f"{name}={value}\n" for name, value in SETTINGS.items()), 0o644),
    "api-token": ("release-check-token\n", 0o600),
}
UNIT_IN_ROOT = "/usr/lib/systemd/system/tarnvik.service"
# Where systemd would hand the service its copy of api-token.
CREDENTIALS_IN_ROOT = "/release-check/credentials"
SOURCES_LIST = "/etc/apt/sources.list"
SOURCES_PARTS = "/etc/apt/sources.list.d"
# What the program says when it stops at the records file, which the
# settings folder lacks: it got past its settings and token, and stopped
# before any request.
STOPPED_AT_RECORDS = re.compile(r"error reading reference file: .*records\.json")

# A one-line sources entry: type, options in brackets, URI, then the suite.
_ONE_LINE = re.compile(r"(\s*deb(?:-src)?\s+(?:\[[^\]]*\]\s+)?\S+\s+)(\S+)(.*)", re.S)
_SUITES_FIELD = re.compile(r"(suites:\s*)(.*?)(\s*)", re.I | re.S)


def _switched_suite(suite, old, new):
    """Returns `suite` with the release `old` replaced by `new`: old itself
    and its suites old-updates, old-security, old-backports."""
    if suite == old or suite.startswith(old + "-"):
        return new + suite[len(old):]
    return suite


def switched_sources(text, old, new):
    """Returns the APT sources text `text` (one-line entries, as in
    sources.list, or deb822 Suites: fields, as in *.sources) with every
    suite of the Debian release `old` switched to `new`, and how many lines
    changed. Comments, URIs and options are left as they are."""
    lines, changed = [], 0
    for line in text.splitlines(keepends=True):
        new_line = line
        one_line = _ONE_LINE.fullmatch(line)
        suites = _SUITES_FIELD.fullmatch(line)
        if one_line:
            new_line = one_line.group(1) + _switched_suite(one_line.group(2), old, new) + one_line.group(3)
        elif suites:
            words = [_switched_suite(w, old, new) for w in suites.group(2).split()]
            new_line = suites.group(1) + " ".join(words) + suites.group(3)
        changed += new_line != line
        lines.append(new_line)
    return "".join(lines), changed


def sources_files(root):
    """Returns the paths, inside `root`, of APT's sources files there."""
    parts = sorted(glob.glob(root.file(f"{SOURCES_PARTS}/*.list")) + glob.glob(root.file(f"{SOURCES_PARTS}/*.sources")))
    inside = [os.path.join(SOURCES_PARTS, os.path.basename(p)) for p in parts]
    return ([SOURCES_LIST] if os.path.isfile(root.file(SOURCES_LIST)) else []) + inside


def switch_sources(root, old, new, own_list):
    """Switches every sources file of `root` from the release `old` to
    `new`. Returns {path inside the root: lines changed} of the files
    changed. Raises CheckError unless Debian's own sources (every file but
    `own_list`) had a line to change: without one, no system upgrade."""
    changed = {}
    for path in sources_files(root):
        with open(root.file(path), encoding="utf-8") as f:
            text, count = switched_sources(f.read(), old, new)
        if count:
            with open(root.file(path), "w", encoding="utf-8") as f:
                f.write(text)
            changed[path] = count
    if not set(changed) - {own_list}:
        raise CheckError(f"no Debian sources line names {old} in {SOURCES_LIST} or {SOURCES_PARTS}/")
    return changed


def write_settings(root):
    """Writes SETTINGS_FILES into SETTINGS_DIR of `root`."""
    folder = root.file(SETTINGS_DIR)
    os.makedirs(folder, exist_ok=True)
    for name, (text, mode) in SETTINGS_FILES.items():
        fd = os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
        with os.fdopen(fd, "w") as f:
            f.write(text)
        os.chmod(os.path.join(folder, name), mode)


def snapshot(folder):
    """Returns {path under `folder`: (permission bits, content)} of every
    file under `folder`; a link is recorded by its target."""
    found = {}
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(top, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                content = ("link", os.readlink(path))
            else:
                with open(path, "rb") as f:
                    content = f.read()
            found[os.path.relpath(path, folder)] = (stat.S_IMODE(info.st_mode), content)
    return found


def differences(before, after):
    """Returns what differs between two snapshots, a line per file."""
    lines = []
    for name in sorted(set(before) | set(after)):
        if name not in after:
            lines.append(f"{name}: removed")
        elif name not in before:
            lines.append(f"{name}: added")
        elif before[name][1] != after[name][1]:
            lines.append(f"{name}: content changed")
        elif before[name][0] != after[name][0]:
            lines.append(f"{name}: mode {before[name][0]:04o} became {after[name][0]:04o}")
    return lines


def unit_argv(root):
    """Returns the command line the unit installed in `root` runs with
    SETTINGS, as `python3 -m imagebuild.unit argv` prints it. Raises
    CheckError when the unit cannot be read or its line is not understood."""
    try:
        return unit.command_line(unit.read_unit(root.file(UNIT_IN_ROOT)), unit.INSTALLED, "", SETTINGS)
    except (unit.UnitError, OSError) as e:
        raise CheckError(f"{UNIT_IN_ROOT}: {e}") from e


def service_command(argv, credentials, settings, workdir):
    """Returns the command that runs `argv` as the service would: in
    `workdir`, with only PATH, CREDENTIALS_DIRECTORY=`credentials` and
    `settings` in its environment. Every word of `argv` reaches the program
    as it is: the shell that changes the directory takes them as its
    arguments, never as text to read."""
    environ = unit.service_environment(credentials, settings)
    return ["env", "-i", *(f"{name}={value}" for name, value in environ.items()),
            "sh", "-c", 'cd "$1" && shift && exec "$@"', "sh", workdir, *argv]


def stopped_at_records(status, output):
    """Returns whether the program stopped as it must in a folder without
    records.json: status 1 and the line that names the missing file."""
    return status == 1 and any(STOPPED_AT_RECORDS.search(line) for line in output.splitlines())


def run_unit(root):
    """Runs the packaged unit's command line in `root`, in SETTINGS_DIR,
    with the token from a credential folder holding a copy of its
    api-token, in a network namespace of its own. Returns the command line
    and the line that shows where it stopped; raises CheckError when it did
    not stop at the missing records file."""
    argv = unit_argv(root)
    folder = root.file(CREDENTIALS_IN_ROOT)
    os.makedirs(folder, mode=0o700)
    with open(root.file(os.path.join(SETTINGS_DIR, "api-token")), "rb") as f:
        token = f.read()
    fd = os.open(os.path.join(folder, "api-token"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o400)
    with os.fdopen(fd, "wb") as f:
        f.write(token)
    result = root.run_offline(*service_command(argv, CREDENTIALS_IN_ROOT, SETTINGS, SETTINGS_DIR))
    output = result.stdout + result.stderr
    if not stopped_at_records(result.returncode, output):
        raise CheckError(f"the packaged unit's command line {' '.join(argv)}: status {result.returncode}, "
                         f"expected 1 and the missing records.json:\n{output.strip()}")
    line = next(l for l in output.splitlines() if STOPPED_AT_RECORDS.search(l))
    return argv, line.strip()
