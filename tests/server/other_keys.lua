-- Test script: well-formed key groups that differ from lua/encode, to check
-- that text made with the real keys is rejected rather than printed as garbage.
keys = {
  key4 = {
    key4_1 = { 1, 2, 3, 4, 5, 6, 7, 8 },
    key4_2 = { 9, 10, 11, 12, 13, 14, 15, 16 },
    key4_3 = { 17, 18, 19, 20, 21, 22, 23, 24 },
  },
  key6 = {
    key6_1 = { 101, 102, 103, 104, 105, 106, 107, 108 },
    key6_2 = { 109, 110, 111, 112, 113, 114, 115, 116 },
    key6_3 = { 117, 118, 119, 120, 121, 122, 123, 124 },
  },
}

function encode(sign, m_timeStamp, sSource)
  return ""
end
