-- Used with quillet-latin.sty: LuaLaTeX with 8-bit fonts cannot print letters
-- outside Latin, and would drop them silently. Each such character in the
-- input becomes a question mark, as pdflatex prints it.
local keep = {
  [0x2013] = true, [0x2014] = true, [0x2018] = true, [0x2019] = true,
  [0x201A] = true, [0x201C] = true, [0x201D] = true, [0x201E] = true,
  [0x2022] = true, [0x2026] = true, [0x20AC] = true, [0x2122] = true,
  [0x2039] = true, [0x203A] = true,
}
local function replace(c)
  local ok, cp = pcall(utf8.codepoint, c)
  if not ok or cp < 0x180 or keep[cp] then return c end
  return "?"
end
luatexbase.add_to_callback("process_input_buffer", function(line)
  return (line:gsub(utf8.charpattern, replace))
end, "quillet-latin")
