import json
import unittest

from imagebuild import layers, oci
from imagebuild.platforms import PLATFORMS

# The documents the earlier jq-based builder wrote for one amd64 image; the
# same inputs must give the same bytes, so that the images' digests only
# change when what they say changes.
CREATED = "2026-12-16T20:45:15Z"
REVISION = "93096e139f5eebd9418644e7f5f8f4daafd94321"
BASE_DIFF = "sha256:4a997a30bd6c13a6d612373978746188875f948f2136de72aec313a210db5978"
APP_DIFF = "sha256:1bb7eaf0029ea2bc6db6b1461631e4f8fc7b7cf44fcb013c8c1a6c6870cfd888"
CONFIG_AMD64 = (
    '{"created":"2026-12-16T20:45:15Z","architecture":"amd64","os":"linux","config":{"User":"65532:65532",'
    '"Env":["PATH=/usr/bin"],"Entrypoint":["/usr/bin/tarnvik-entrypoint"],"WorkingDir":"/","Labels":{'
    '"org.opencontainers.image.title":"tarnvik","org.opencontainers.image.description":"Keeps DNS records at '
    'Cloudflare pointed at this machine\'s public address","org.opencontainers.image.version":"0.1.0",'
    '"org.opencontainers.image.revision":"93096e139f5eebd9418644e7f5f8f4daafd94321",'
    '"org.opencontainers.image.source":"https://example.org/tarnvik",'
    '"org.opencontainers.image.created":"2026-12-16T20:45:15Z"}},"rootfs":{"type":"layers","diff_ids":['
    '"sha256:4a997a30bd6c13a6d612373978746188875f948f2136de72aec313a210db5978",'
    '"sha256:1bb7eaf0029ea2bc6db6b1461631e4f8fc7b7cf44fcb013c8c1a6c6870cfd888"]},"history":[{'
    '"created":"2026-12-16T20:45:15Z","created_by":"tools/image: Debian libraries, CA bundle, user 65532"},'
    '{"created":"2026-12-16T20:45:15Z","created_by":"tools/image: tarnvik and its entrypoint"}]}\n')
CONFIG_DIGEST = "sha256:a6d97e163ebac87e1725de8cecaa39ca9646219f2e8c988216995feb7939eb75"
BASE = "sha256:e92245e10ba1cbbc510adcc99c80f2c416ea7628a4d3d9d98c0d20b041286929"
APP = "sha256:c2ac2c6d910685e0a4b25bfc2543d8b04c049934ec73e6da91fddc852bc7ce8a"
MANIFEST_AMD64 = (
    '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":'
    '"application/vnd.oci.image.config.v1+json","digest":"' + CONFIG_DIGEST + '","size":994},"layers":[{'
    '"mediaType":"application/vnd.oci.image.layer.v1.tar+gzip","digest":"' + BASE + '","size":9536324},'
    '{"mediaType":"application/vnd.oci.image.layer.v1.tar+gzip","digest":"' + APP + '","size":257128}]}\n')
MANIFEST_DIGEST = "sha256:075a271aa832c934cc9f74aca9eb738057cc68aa2b270ba235f48700937c1591"
INDEX_AMD64 = (
    '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[{"mediaType":'
    '"application/vnd.oci.image.manifest.v1+json","digest":"' + MANIFEST_DIGEST + '","size":563,'
    '"platform":{"architecture":"amd64","os":"linux"}}]}\n')
INDEX_DIGEST = "sha256:17b2c87d4dc640f3779b2dfc02922fca7ceb5e8bebb015abb4dce4fd0cf33a28"
LAYOUT_INDEX = (
    '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[{"mediaType":'
    '"application/vnd.oci.image.index.v1+json","digest":"' + INDEX_DIGEST + '","size":290,"annotations":{'
    '"io.containerd.image.name":"docker.io/library/tarnvik:0.1.0",'
    '"org.opencontainers.image.ref.name":"tarnvik:0.1.0"}}]}\n')
DOCKER_MANIFEST = (
    '[{"Config":"blobs/sha256/' + CONFIG_DIGEST[7:] + '","RepoTags":["tarnvik:0.1.0-amd64"],"Layers":['
    '"blobs/sha256/' + BASE[7:] + '","blobs/sha256/' + APP[7:] + '"]}]\n')


class DocumentsTest(unittest.TestCase):
    def test_amd64_documents_are_byte_for_byte_the_earlier_ones(self):
        amd64 = PLATFORMS["amd64"]
        config = oci.config(amd64, CREATED, "0.1.0", REVISION, "https://example.org/tarnvik", [BASE_DIFF, APP_DIFF])
        self.assertEqual(config.decode(), CONFIG_AMD64)
        self.assertEqual(len(config), 994)
        manifest = oci.manifest(CONFIG_DIGEST, 994, [(BASE, 9536324), (APP, 257128)])
        self.assertEqual(manifest.decode(), MANIFEST_AMD64)
        self.assertEqual(oci.index([(MANIFEST_DIGEST, 563, amd64)]).decode(), INDEX_AMD64)
        self.assertEqual(oci.layout_index(INDEX_DIGEST, 290, "tarnvik:0.1.0").decode(), LAYOUT_INDEX)
        self.assertEqual(oci.docker_manifest([(CONFIG_DIGEST, "tarnvik:0.1.0-amd64", [BASE, APP])]).decode(),
                         DOCKER_MANIFEST)

    def test_arm64_and_the_two_platform_index_have_the_earlier_digests(self):
        # From an earlier `tools/image all`: the arm64 image's documents and
        # the index of both images, by their digests.
        created, revision = "2026-12-16T21:16:32Z", "a6150b37774e9edbc25aff4fb481ecce5858c27e"
        config = oci.config(PLATFORMS["arm64"], created, "0.1.0", revision, "https://example.org/tarnvik", [
            "sha256:b782f06387ff3b5d1654bdc5a5d7707b1046cc247f1c3a7b3034e6a5229d7997",
            "sha256:1f2a503691f6d0f8106f118d4e24e1db0df8d44a44262cc63644199f57498e5d"])
        config_digest = "sha256:d643a41200e8cd3e84ed6377a00492b3e3fa817244c3d429beec377e485b0091"
        self.assertEqual((layers.sha256(config), len(config)), (config_digest, 1009))
        manifest = oci.manifest(config_digest, 1009, [
            ("sha256:be4af7c191a50a37b7eae551236d456492bf994724c5ef43ee773cc8b5dff4f0", 8917872),
            ("sha256:729a7ff9307eeb43a9fdbaf9c8250368a95ec0a3fb1d7aa86c579e836f39c3a2", 187697)])
        arm64_manifest = "sha256:b547aef1e94149cb8237c5d917586dba7cb7524a8e378e9eec2b24f2c945dc23"
        self.assertEqual((layers.sha256(manifest), len(manifest)), (arm64_manifest, 564))
        index = oci.index([("sha256:4406a0351471ee638b3a44d1636a5195b89db38eaac0b3889f83447156c8c1d9", 563,
                            PLATFORMS["amd64"]), (arm64_manifest, 564, PLATFORMS["arm64"])])
        self.assertEqual((layers.sha256(index), len(index)),
                         ("sha256:ca58ae57f1e030d4ac0c05f8a50263f05cf0b08ddb53487807419c6cd982fa32", 507))

    def test_platform_fields_of_a_multi_platform_index_and_its_configs(self):
        index = json.loads(oci.index([("sha256:1", 1, PLATFORMS["amd64"]), ("sha256:2", 2, PLATFORMS["arm64"]),
                                      ("sha256:3", 3, PLATFORMS["armel"])]))
        self.assertEqual([json.dumps(m["platform"]) for m in index["manifests"]], [
            '{"architecture": "amd64", "os": "linux"}',
            '{"architecture": "arm64", "os": "linux", "variant": "v8"}',
            '{"architecture": "arm", "os": "linux", "variant": "v6"}',
        ])
        config = json.loads(oci.config(PLATFORMS["armhf"], CREATED, "1", "r", "s", []))
        self.assertEqual(list(config)[:4], ["created", "architecture", "os", "variant"])
        self.assertEqual((config["architecture"], config["variant"]), ("arm", "v7"))

    def test_text_outside_ascii_and_quotes_are_written_as_json_reads_them(self):
        source = 'https://example.org/tärnvik "x"\\'
        config = oci.config(PLATFORMS["amd64"], CREATED, "1", "r", source, [])
        self.assertIn('"https://example.org/tärnvik \\"x\\"\\\\"', config.decode())
        self.assertEqual(json.loads(config)["config"]["Labels"]["org.opencontainers.image.source"], source)


class WithoutUserinfoTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("https://u:p@example.org/x.git", "https://example.org/x.git"),
            # The last @ before the path ends the user information.
            ("https://tok@en:p@ss@example.org:8443/x?a=b@c", "https://example.org:8443/x?a=b@c"),
            ("ssh://git@example.org:2222/x.git", "ssh://example.org:2222/x.git"),
            ("https://example.org/a@b/x", "https://example.org/a@b/x"),
            ("https://example.org?q=a@b", "https://example.org?q=a@b"),
            ("git@example.org:team/x.git", "example.org:team/x.git"),
            ("example.org:team/x.git", "example.org:team/x.git"),
            ("/srv/git/us@home/x.git", "/srv/git/us@home/x.git"),
            ("./x@y:z", "./x@y:z"),
            ("", ""),
        ]
        for url, want in cases:
            with self.subTest(url):
                self.assertEqual(oci.without_userinfo(url), want)
