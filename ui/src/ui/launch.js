// The launch screen's steps: the width of its bar and its line of text in the three languages.
const STEPS = [
  { width: '10%', text: 'Підготовка лаунчера|Preparing launcher|Подготовка лаунчера' },
  { width: '30%', text: 'Завантаження оформлення|Loading theme|Загрузка оформления' },
  { width: '55%', text: 'Підготовка персонажа|Preparing character|Подготовка персонажа' },
  { width: '82%', text: 'Завантаження сцени|Loading scene|Загрузка сцены' },
  { width: '100%', text: 'Готово|Ready|Готово' },
];

export const FATAL_TEXT = 'Не вдалося запустити лаунчер. Закрийте вікно та спробуйте ще раз.';

export function launch_step_text(step, language) {
  const parts = STEPS[step].text.split('|');
  return parts[language] || parts[0];
}

export function show_launch_step(step, language, doc = document) {
  doc.getElementById('launchScreen')?.style.setProperty('--step', STEPS[step].width);
  const line = doc.getElementById('launchStep');
  if (line) line.textContent = launch_step_text(step, language);
}
