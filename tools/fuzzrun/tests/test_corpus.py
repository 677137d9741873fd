import os
import tempfile
import unittest

from fuzzrun import corpus
from fuzzrun.corpus import Size, Staging


def fill(folder, inputs):
    os.makedirs(folder, exist_ok=True)
    for name, text in inputs.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)


def files(folder):
    if not os.path.isdir(folder):
        return None
    return {name: open(os.path.join(folder, name)).read() for name in os.listdir(folder)}


class MeasureAndCopyTest(unittest.TestCase):
    def test_counts_files_and_bytes(self):
        with tempfile.TemporaryDirectory() as root:
            folder = os.path.join(root, "c")
            self.assertEqual(corpus.measure(folder), Size(0, 0))
            fill(folder, {"a": "", "b": "four", "c": "seven.."})
            os.mkdir(os.path.join(folder, "sub"))
            self.assertEqual(corpus.measure(folder), Size(3, 11))

    def test_copies_the_files_into_a_new_folder(self):
        with tempfile.TemporaryDirectory() as root:
            fill(os.path.join(root, "seeds"), {"a": "1", "b": "2"})
            corpus.copy_inputs(os.path.join(root, "seeds"), os.path.join(root, "copy"))
            corpus.copy_inputs(os.path.join(root, "none"), os.path.join(root, "empty"))
            self.assertEqual(files(os.path.join(root, "copy")), {"a": "1", "b": "2"})
            self.assertEqual(files(os.path.join(root, "empty")), {})


class StagingTest(unittest.TestCase):
    def test_prepare_then_replace_from_any_leftover(self):
        current = {"kept": "1"}
        cases = [
            # the corpus, what an interrupted run left in old and new,
            # the corpus that prepare() leaves in place
            ("clean", current, None, None, current),
            ("no corpus yet", None, None, None, None),
            ("a half merge", current, None, {"half": "h"}, current),
            ("between the renames", None, current, {"whole": "w"}, current),
            ("after the renames", {"whole": "w"}, current, None, {"whole": "w"}),
        ]
        for name, folder_had, old, new, kept in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                folder = os.path.join(root, "corpus", "a")
                staging = Staging(folder, os.path.join(root, "merge", "a_fuzz"))
                for where, inputs in ((folder, folder_had), (staging.old, old), (staging.new, new)):
                    if inputs is not None:
                        fill(where, inputs)
                into = staging.prepare()
                self.assertEqual(files(into), {})
                self.assertEqual(files(folder), kept)
                self.assertIsNone(files(staging.old))
                fill(into, {"merged": "m"})
                staging.replace()
                self.assertEqual(files(folder), {"merged": "m"})
                self.assertEqual(os.listdir(os.path.dirname(staging.new)), [])
