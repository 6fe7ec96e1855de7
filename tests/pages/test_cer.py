"""The evaluation's character error rate: normalisation and the rate itself."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import cer  # noqa: E402


class NormaliseTest(unittest.TestCase):
    def test_width_forms_and_whitespace(self):
        cases = [
            ("ＡＢＣ１２３", "ABC123"),          # full-width Latin and digits
            ("ｶﾞｷﾞ", "ガギ"),                   # half-width katakana with voicing marks
            ("日本\n語　の\t文 字\r\n", "日本語の文字"),  # every kind of space and line break
            ("①㍻", "1平成"),                    # compatibility characters
            ("", ""),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(cer.normalise(text), expected)


class RateTest(unittest.TestCase):
    def test_rates(self):
        cases = [
            ("日本語の文字", "日本語の文字", 0, 6),
            ("日本語の文字", "日本語文字", 1, 6),         # a deletion
            ("日本語の文字", "日本語のの文字", 1, 6),     # an insertion
            ("日本語の文字", "日木語の文宇", 2, 6),       # two substitutions
            ("OCRやPDF", "0CRやPDF", 1, 7),
            ("行は\n\n左から", "行は左から", 0, 5),       # block breaks do not count
            ("ＯＣＲ", "OCR", 0, 3),                      # widths agree after NFKC
            ("abc", "", 3, 3),
            ("abc", "xyzabcxyz", 6, 3),                   # over 100 % when the reader invents text
        ]
        for ref, hyp, distance, length in cases:
            with self.subTest(ref=ref, hyp=hyp):
                self.assertEqual(cer.errors(ref, hyp), (distance, length))
                self.assertAlmostEqual(cer.cer(ref, hyp), distance / length)

    def test_empty_reference(self):
        self.assertEqual(cer.cer("", " \n"), 0.0)
        self.assertEqual(cer.cer("", "余分"), 1.0)


if __name__ == "__main__":
    unittest.main()
