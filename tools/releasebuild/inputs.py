"""The artefacts a release is made of, as the other tools leave them."""

import os
from dataclasses import dataclass, field

from imagebuild.releases import built_bundle, built_package


class InputError(Exception):
    pass


@dataclass
class Inputs:
    debs: list = field(default_factory=list)     # tarnvik_VERSION+debN_ARCH.deb
    bundles: list = field(default_factory=list)  # tarnvik-VERSION-linux-ARCH.tar.gz
    image: str = None                            # tarnvik-VERSION-oci.tar
    exe: str = None                              # tarnvik.exe
    win_deps: str = "build-win/deps"             # where tools/windows built its libraries

    def given(self):
        return bool(self.debs or self.bundles or self.image or self.exe)


def expected(version, arches, releases, host):
    """Returns (path, the command that makes it) for every artefact of a
    whole release, paths relative to the checkout, in release order: the
    .deb files of each Debian release of `releases` (by number) for its
    architectures, where built_package says (`host` is the Debian release
    this machine runs), then a bundle for each of `arches`, where
    built_bundle says, the image and tarnvik.exe."""
    made = [built_package(release, version, arch, host) for release in releases.values()
            for arch in release.architectures]
    made += [built_bundle(version, arch, host, releases) for arch in arches]
    made.append((f"build-image/tarnvik-{version}-oci.tar", "tools/image all"))
    made.append(("build-win/tarnvik.exe", "tools/windows"))
    return made


def discover(version, arches, win_deps, releases, host, exists=os.path.isfile):
    """Returns the Inputs of a whole release from the build folders. Raises
    InputError listing every missing artefact with the command that makes
    it."""
    made = expected(version, arches, releases, host)
    missing = [f"  {path} (run {command})" for path, command in made if not exists(path)]
    if missing:
        raise InputError("missing inputs:\n" + "\n".join(missing))
    paths = [path for path, _ in made]
    debs = len(paths) - len(arches) - 2
    return Inputs(debs=paths[:debs], bundles=paths[debs:-2], image=paths[-2], exe=paths[-1], win_deps=win_deps)


def check_given(inputs, exists=os.path.isfile):
    """Raises InputError naming each artefact given that is not a file."""
    given = inputs.debs + inputs.bundles + [p for p in (inputs.image, inputs.exe) if p]
    missing = [f"  {path}" for path in given if not exists(path)]
    if missing:
        raise InputError("no such file:\n" + "\n".join(missing))
