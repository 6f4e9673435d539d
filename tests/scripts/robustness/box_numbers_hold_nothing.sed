# The three boxes' figures: the last reads "the same bytes in use" when all three are equal.
/\tfirst /{
N
N
s/\t([0-9]+)\n(.*)\t\1\n(.*)\t\1$/\n\2\n\3\tthe same bytes in use/
s/\t([0-9]+)\n(.*)\t([0-9]+)\n(.*)\t([0-9]+)$/\n\2\n\4\tbytes in use \1, \3, \5/
}
