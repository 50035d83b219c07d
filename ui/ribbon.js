// The decorative drawing behind the greeting: three soft glows under three bundles of
// fine strands, drawn in a 1000 × 640 design space stretched over the canvas.

const WIDTH = 1000;
const HEIGHT = 640;

// centre x, centre y, radius, colour, alpha in the dark theme
const GLOWS = [
  [100, 585, 330, "#3b4deb", 0.24],
  [775, 549, 390, "#5f30ca", 0.26],
  [930, 469, 255, "#aa58ee", 0.12],
];

const BUNDLES = [
  {
    colors: ["#466dff", "#7874ff", "#8759ed", "#7351ca", "#bc8bfa"],
    n: 75,
    intensity: 0.86,
    trace(context, t) {
      context.moveTo(-20, 466 + 161 * t);
      context.bezierCurveTo(224, 371 + 207 * t, 376, 719 - 133 * t, 639, 534 + 81 * t);
      context.bezierCurveTo(771, 437 + 149 * t, 847, 373 + 234 * t, 1020, 413 + 271 * t);
    },
  },
  {
    colors: ["#61adff", "#7b84ff", "#7454f3", "#b576ff", "#9769f9"],
    n: 92,
    intensity: 1.24,
    trace(context, t) {
      context.moveTo(-20, 558 + 147 * t);
      context.bezierCurveTo(183, 593 - 94 * t, 253, 401 + 243 * t, 505, 531 + 31 * t);
      context.bezierCurveTo(714, 641 - 173 * t, 812, 568 - 217 * t, 1020, 367 + 119 * t);
    },
  },
  {
    colors: ["#507cea", "#7e72ff", "#8d66f9", "#9074ff", "#c27bfe"],
    n: 45,
    intensity: 0.6,
    trace(context, t) {
      context.moveTo(-20, 482 + 98 * t);
      context.bezierCurveTo(289, 754 - 94 * t, 574, 416 + 311 * t, 1020, 540 + 201 * t);
    },
  },
];

function glow(context, [x, y, radius, color, alpha], dark) {
  const gradient = context.createRadialGradient(x, y, 0, x, y, radius);
  gradient.addColorStop(0, color);
  gradient.addColorStop(1, "transparent");
  context.globalAlpha = dark ? alpha : alpha * 0.65;
  context.fillStyle = gradient;
  context.fillRect(0, 0, WIDTH, HEIGHT);
}

function silk(context, { colors, n, intensity, trace }) {
  const gradient = context.createLinearGradient(0, 0, WIDTH, 0);
  colors.forEach((color, k) => gradient.addColorStop(k / 4, color));
  context.strokeStyle = gradient;
  // The first strand is the widest and brightest; the fifth power makes the rest fade fast.
  for (let i = 0; i <= n; i += 1) {
    const t = i / n;
    const shine = (1 - t) ** 5;
    context.lineWidth = 0.65 + 0.52 * shine;
    context.globalAlpha = intensity * (0.055 + 0.19 * shine + 0.04 * Math.sin(Math.PI * t));
    context.beginPath();
    trace(context, t);
    context.stroke();
  }
}

export function paintRibbon() {
  const canvas = document.getElementById("ribbon");
  if (!canvas) return;
  const ratio = window.devicePixelRatio || 1;
  const width = Math.round(canvas.clientWidth * ratio);
  const height = Math.round(canvas.clientHeight * ratio);
  // Assigning the size, even an unchanged one, clears the bitmap and resets the context, so
  // nothing of an earlier paint (its scaling included) carries over.
  canvas.width = width;
  canvas.height = height;
  if (!width || !height) return;
  const context = canvas.getContext("2d");
  if (!context) return;
  const dark = document.documentElement.getAttribute("data-theme") === "dark";
  context.scale(width / WIDTH, height / HEIGHT);
  context.globalCompositeOperation = dark ? "lighter" : "source-over";
  for (const spot of GLOWS) glow(context, spot, dark);
  for (const bundle of BUNDLES) silk(context, bundle);
}
