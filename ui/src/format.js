// Number, size and duration formats of the interface, in the current text language.
import { text, text_language } from './texts.js';

export function format_decimal(number, digits = 2) {
  const fixed = Number(number).toFixed(digits);
  return text_language() === 1 ? fixed : fixed.replace('.', ',');
}

export function format_duration(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  const minutes = String(Math.floor(whole / 60)).padStart(2, '0');
  return `${minutes}:${String(whole % 60).padStart(2, '0')}`;
}

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

export function format_size(bytes) {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${format_decimal(bytes / KB, 1)} KB`;
  if (bytes < GB) return `${format_decimal(bytes / MB, 1)} ${text('mbSize')}`;
  return `${format_decimal(bytes / GB)} ${text('gb')}`;
}

export function format_speed(bytesPerSecond) {
  return `${format_decimal(bytesPerSecond / MB, 1)} ${text('mb')}`;
}
