// A view of any class the page has no renderer of its own for: its frame,
// colours, border and children, which every view gets (views.js).

export const PlainView = {};
