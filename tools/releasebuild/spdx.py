"""SPDX 2.3 documents (JSON) that list the Debian packages an artefact
carries."""

import json
import re
import time

from .licences import Licences

# tarnvik's own licence: LICENSE holds the MIT License, which the build
# refuses to package under any other.
PROJECT_LICENCE = "MIT"


def _spdx_ref(text):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]+", "-", text).strip("-")


def document(artefact, sha256, version, purpose, components, epoch, project_copyright):
    """Returns the SPDX document (bytes) of the artefact file named
    `artefact` (its SHA-256 `sha256`), tarnvik `version` packaged as
    `purpose` (an SPDX primary package purpose: ARCHIVE, CONTAINER), that
    CONTAINS each of `components` (components.Component). The same inputs
    give the same bytes: the components sorted, the time `epoch`, and the
    document's namespace made of the artefact's name and checksum."""
    licences = Licences()
    packages = [{
        "SPDXID": "SPDXRef-Artefact",
        "name": "tarnvik",
        "versionInfo": version,
        "packageFileName": artefact,
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "checksums": [{"algorithm": "SHA256", "checksumValue": sha256}],
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": PROJECT_LICENCE,
        "copyrightText": project_copyright,
        "primaryPackagePurpose": purpose,
    }]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": "SPDXRef-Artefact"}]
    taken = {"SPDXRef-DOCUMENT", "SPDXRef-Artefact"}
    for c in sorted(set(components), key=lambda c: (c.name, c.arch, c.version, c.file_name)):
        ref = base = _spdx_ref(f"deb-{c.name}-{c.arch}-{c.version}")
        n = 1
        while ref in taken:
            n += 1
            ref = f"{base}-{n}"
        taken.add(ref)
        package = {
            "SPDXID": ref,
            "name": c.name,
            "versionInfo": c.version,
            "packageFileName": c.file_name,
            "supplier": "Organization: Debian",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA256", "checksumValue": c.sha256}],
            "licenseConcluded": "NOASSERTION",
            # Packages of one source share their copyright file, and so
            # its reference when the file is kept whole.
            "licenseDeclared": licences.of_package(c.copyright, c.source.split()[0] if c.source else c.name),
            "copyrightText": "NOASSERTION",
            "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                              "referenceLocator": c.purl()}],
        }
        if c.source:
            package["sourceInfo"] = f"built from the Debian source package {c.source}"
        packages.append(package)
        relationships.append({"spdxElementId": "SPDXRef-Artefact", "relationshipType": "CONTAINS",
                              "relatedSpdxElement": ref})
    doc = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": artefact,
        "documentNamespace": f"https://spdx.org/spdxdocs/{artefact}-{sha256}",
        "creationInfo": {
            "created": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
            "creators": [f"Tool: tarnvik-release-{version}"],
        },
        "packages": packages,
        "relationships": relationships,
    }
    if licences.extracted:
        doc["hasExtractedLicensingInfos"] = [{"licenseId": i, "name": name, "extractedText": text}
                                             for i, (name, text) in sorted(licences.extracted.items())]
    return (json.dumps(doc, indent=2, ensure_ascii=False) + "\n").encode()
