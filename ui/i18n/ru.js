// Russian texts of the page.
window.MelvokI18n.add('ru', {
  "Link this computer to your phone": "Привяжите этот компьютер к телефону",
  "Open Melvok on your phone.": "Откройте Melvok на телефоне.",
  "Go to Settings, then Linked devices.": "Перейдите в «Настройки», затем в «Связанные устройства».",
  "Scan the code that appears here and enter the six digits.": "Отсканируйте код, который появится здесь, и введите шесть цифр.",
  "Getting a code…": "Получение кода…",
  "Linking is not available yet on this computer.": "Привязка на этом компьютере пока недоступна.",
  "Could not reach the backend.": "Не удалось связаться с бэкендом.",
  "A phone is waiting for your chats": "Телефон ожидает ваши чаты",
  "Settings": "Настройки",
  "Language": "Язык",
  "System language": "Язык системы",
  "Theme": "Тема",
  "Same as the system": "Как в системе",
  "Light": "Светлая",
  "Dark": "Тёмная",
  "Text size": "Размер текста",
  "Show when I am typing": "Показывать, когда я печатаю",
  "Show link previews": "Показывать предпросмотр ссылок",
  "Close": "Закрыть",
  "Invitations to groups open on your phone.": "Приглашения в группы открываются на телефоне.",
  "Contact links open once this computer is linked.": "Ссылки на контакты откроются, как только этот компьютер будет привязан."
});
