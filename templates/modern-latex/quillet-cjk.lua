-- Used by template.tex under LuaLaTeX when Chinese, Japanese or Korean text
-- is set with a fallback font: those scripts put no spaces between words, so
-- TeX would find nowhere to end a line inside them. A little stretchable
-- glue between two such characters lets a line end there, as it may in
-- those scripts.
local GLYPH = node.id("glyph")

local function wide(c)
  return (c >= 0x2E80 and c <= 0x9FFF) or (c >= 0xAC00 and c <= 0xD7AF) or
         (c >= 0xF900 and c <= 0xFAFF) or (c >= 0xFE30 and c <= 0xFE4F) or
         (c >= 0xFF00 and c <= 0xFFEF)
end

luatexbase.add_to_callback("pre_linebreak_filter", function(head)
  local n = head
  while n do
    local after = n.next
    if n.id == GLYPH and after and after.id == GLYPH and wide(n.char) and wide(after.char) then
      local g = node.new("glue")
      node.setglue(g, 0, 65536, 0)
      head = node.insert_after(head, n, g)
    end
    n = after
  end
  return head
end, "quillet-cjk")
