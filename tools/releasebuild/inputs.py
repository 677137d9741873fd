"""The artefacts a release is made of, as the other tools leave them."""

import os
from dataclasses import dataclass, field


class InputError(Exception):
    pass


@dataclass
class Inputs:
    debs: list = field(default_factory=list)     # tarnvik_VERSION_ARCH.deb
    bundles: list = field(default_factory=list)  # tarnvik-VERSION-linux-ARCH.tar.gz
    image: str = None                            # tarnvik-VERSION-oci.tar
    exe: str = None                              # tarnvik.exe
    win_deps: str = "build-win/deps"             # where tools/windows built its libraries

    def given(self):
        return bool(self.debs or self.bundles or self.image or self.exe)


def expected(version, arches):
    """Returns (path, the command that makes it) for every artefact of a
    whole release, paths relative to the checkout, in release order."""
    made = []
    for arch in arches:
        if arch == "amd64":
            made.append((f"build-pkg/tarnvik_{version}_amd64.deb", "tools/package"))
        else:
            made.append((f"build-cross-{arch}/tarnvik_{version}_{arch}.deb", f"tools/cross {arch}"))
    for arch in arches:
        made.append((f"build-bundle/tarnvik-{version}-linux-{arch}.tar.gz", f"tools/bundle {arch}"))
    made.append((f"build-image/tarnvik-{version}-oci.tar", "tools/image all"))
    made.append(("build-win/tarnvik.exe", "tools/windows"))
    return made


def discover(version, arches, win_deps, exists=os.path.isfile):
    """Returns the Inputs of a whole release from the build folders. Raises
    InputError listing every missing artefact with the command that makes
    it."""
    missing = [f"  {path} (run {command})" for path, command in expected(version, arches) if not exists(path)]
    if missing:
        raise InputError("missing inputs:\n" + "\n".join(missing))
    paths = [path for path, _ in expected(version, arches)]
    n = len(arches)
    return Inputs(debs=paths[:n], bundles=paths[n:2 * n], image=paths[2 * n], exe=paths[2 * n + 1],
                  win_deps=win_deps)


def check_given(inputs, exists=os.path.isfile):
    """Raises InputError naming each artefact given that is not a file."""
    given = inputs.debs + inputs.bundles + [p for p in (inputs.image, inputs.exe) if p]
    missing = [f"  {path}" for path in given if not exists(path)]
    if missing:
        raise InputError("no such file:\n" + "\n".join(missing))
